#!/usr/bin/env bash
# scripts/check-links on documents made here, in a scratch folder that is
# removed on every path: links and anchors that resolve, as GitHub makes
# anchors, pass, and code blocks and spans hold no links; a missing file,
# a missing heading and an anchor into a file that is not Markdown are each
# listed, with status 1. Then the project's own documents, which must all
# resolve.
#
#   tests/e2e/check_links_test.sh
set -euo pipefail
check_links=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-links

work=$(mktemp -d "${TMPDIR:-/tmp}/rawpeel-DocsLinks-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "$*" >&2
  exit 1
}

mkdir "$work/guide"
cat >"$work/guide/other.md" <<'EOF'
# Other

## Notes

## Notes

## EDF+ for the viewers of biosignals
EOF
printf 'not Markdown\n' >"$work/guide/picture.svg"
cat >"$work/good.md" <<'EOF'
# Good

## Self-describing: `.npy` and WAV

## Probing a folder: `--info` with several names

See [the formats](#self-describing-npy-and-wav), [a probe](#probing-a-folder---info-with-several-names),
[the second notes](guide/other.md#notes-1), [EDF+](guide/other.md#edf-for-the-viewers-of-biosignals),
a [link whose text
wraps](guide/other.md), the [folder](guide/), ![a picture](guide/picture.svg)
and [a site](https://example.invalid/missing.md).

Code holds no links: `[x](missing.md)` and

    [y](missing.md)

```
[z](missing.md)
```

<!-- [w](missing.md) -->
EOF
cat >"$work/bad.md" <<'EOF'
# Bad

A [missing file](guide/missing.md), a [missing heading](guide/other.md#notes-2),
and [an anchor](guide/picture.svg#top) into a picture.
EOF

status=0
"$check_links" "$work/good.md" "$work/guide/other.md" >"$work/good.txt" || status=$?
[ "$status" -eq 0 ] || fail "good documents: status $status: $(cat "$work/good.txt")"
[ ! -s "$work/good.txt" ] || fail "good documents: printed $(cat "$work/good.txt")"

status=0
"$check_links" "$work/bad.md" >"$work/bad.txt" || status=$?
[ "$status" -eq 1 ] || fail "bad document: status $status"
grep -c 'bad.md:' "$work/bad.txt" | grep -qx 3 || fail "bad document: listed $(cat "$work/bad.txt")"
grep -q 'bad.md:3: guide/missing.md (no such file or folder)' "$work/bad.txt" ||
  fail "bad document: no missing file in $(cat "$work/bad.txt")"
grep -q 'bad.md:3: guide/other.md#notes-2 (no heading for this anchor)' "$work/bad.txt" ||
  fail "bad document: no missing heading in $(cat "$work/bad.txt")"
grep -q 'bad.md:4: guide/picture.svg#top (an anchor into a file that is not Markdown)' "$work/bad.txt" ||
  fail "bad document: no anchor into a picture in $(cat "$work/bad.txt")"
tail -n 1 "$work/bad.txt" | grep -qx '3 broken links' || fail "bad document: no count"

# The project's own documents.
"$check_links"
