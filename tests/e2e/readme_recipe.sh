# shellcheck shell=bash
# Sourced by the recipe tests: the text of a recipe as the user guide gives
# it, so that what the tests run is what a reader copies.
#
#   readme_recipe NAME [FILE]  prints the block under the line
#                              <!-- recipe "NAME" ... --> of FILE, a Markdown
#                              file named from the source folder
#                              (default: docs/many-recordings.md)
#   manual_recipe NAME         prints the block under the line .\" recipe "NAME" ...
#                              of the manual page, as the page shows it

recipe_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The indented lines that follow the marker, blank lines before them
# skipped, without their indent; fails when there is no such block.
readme_recipe() {
  awk -v marker="<!-- recipe \"$1\"" '
    index($0, marker) == 1 { found = 1; next }
    !found { next }
    /^    / { sub(/^    /, ""); print; printed = 1; next }
    /^$/ && !printed { next }
    { exit }
    END { exit !printed }' "$recipe_source_dir/${2:-docs/many-recordings.md}"
}

# The literal display that follows the marker, with the page's \e back to
# a backslash; fails when there is no such display.
manual_recipe() {
  awk -v marker=".\\\\\" recipe \"$1\"" '
    index($0, marker) == 1 { found = 1; next }
    !found { next }
    /^\.Bd / && !open { open = 1; next }
    /^\.Ed/ && open { exit }
    open { gsub(/\\e/, "\\"); print; printed = 1 }
    END { exit !printed }' "$recipe_source_dir/man/Rawpeel.1"
}
