/*
 * Decides whether a path may be replaced by a store, and replaces or removes stores there.
 * judge_store_place sorts out what stands at a path, going down through the holds_only helpers,
 * which accept a folder only if its entries have known names and kinds. put_store_in_place brings
 * a finished folder to its final path by a swap or by moves, and remove_store deletes an old one
 * using the same kind of name tests, so that foreign entries keep their folder in place. The
 * functions share no state and work on the disk as they find it at each call.
 */
#include "format/zarr/store_folder.h"

#include <algorithm>
#include <cstring>

#include "format/zarr/byte_array.h"
#include "platform/platform.h"

namespace {

bool is_separator(char c) { return std::strchr(path_separators(), c) != nullptr; }

// Checks the half-open range [from, to); an empty range is not a number, so "3." and ".0" fail as
// chunk names.
bool is_digits(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// "ROW.COLUMN", as the store names its chunks.
bool is_chunk_name(const std::string& name) {
  // For "3.0" the dot is at 1, and the ranges [0, 1) and [2, 3) are checked; in "1.2.3" the second
  // range holds a dot and fails.
  const std::size_t dot = name.find('.');
  return dot != std::string::npos && is_digits(name, 0, dot) &&
         is_digits(name, dot + 1, name.size());
}

bool is_number(const std::string& name) { return is_digits(name, 0, name.size()); }

bool is_array_name(const std::string& name) {
  return name == kArrayFile || name == kAttributesFile || name == kNodeFile ||
         is_chunk_name(name);
}

bool is_group_file_name(const std::string& name) {
  return name == kGroupFile || name == kAttributesFile || name == kConsolidatedFile ||
         name == kNodeFile;
}

// The path of the entry `entry` of the folder `folder`.
std::string inside(const std::string& folder, const std::string& entry) {
  return folder + "/" + entry;
}

// True when the folder `folder` holds only names that `holds` accepts, each
// of the kind it says.
template <typename Holds>
bool holds_only(const std::string& folder, Holds holds) {
  // A folder that cannot be read gives false, an empty one true. A link has a kind of its own, so
  // tests for kFile or kFolder turn it away.
  const std::optional<std::vector<std::string>> names = folder_names(folder.c_str());
  return names && std::all_of(names->begin(), names->end(), [&](const auto& name) {
           return holds(name, path_kind(inside(folder, name).c_str()));
         });
}

// The folder of a row of shards holds shards, files named by numbers.
bool holds_only_shards(const std::string& row) {
  return holds_only(row, [](const std::string& name, PathKind kind) {
    return is_number(name) && kind == PathKind::kFile;
  });
}

// The folder of shards holds folders of rows, named by numbers.
bool holds_only_shard_rows(const std::string& shards) {
  return holds_only(shards, [&shards](const std::string& name, PathKind kind) {
    return is_number(name) && kind == PathKind::kFolder &&
           holds_only_shards(inside(shards, name));
  });
}

// True when the folder `array` holds only the names of a store's array,
// each a file, and the folder of its shards.
bool holds_only_an_array(const std::string& array) {
  return holds_only(array, [&array](const std::string& name, PathKind kind) {
    if (name == kShardsFolder && kind == PathKind::kFolder)
      return holds_only_shard_rows(inside(array, name));
    return is_array_name(name) && kind == PathKind::kFile;
  });
}

// True when the folder `array` holds only what a store's array of bytes
// does (format/zarr/byte_array.h): its metadata, chunks named by numbers,
// and version 3's folder of them.
bool holds_only_a_byte_array(const std::string& array) {
  return holds_only(array, [&array](const std::string& name, PathKind kind) {
    if (name == kShardsFolder && kind == PathKind::kFolder)
      return holds_only_shards(inside(array, name));
    return (name == kArrayFile || name == kAttributesFile || name == kNodeFile ||
            is_number(name)) &&
           kind == PathKind::kFile;
  });
}

bool is_byte_array_name(const std::string& name) {
  return name == kHeaderArray || name == kTailArray;
}

}  // namespace

std::string base_name(const std::string& name) {
  const std::size_t last = name.find_last_of(path_separators());
  return last == std::string::npos ? name : name.substr(last + 1);
}

std::string without_trailing_separators(const std::string& name) {
  // Stops at one character, so that "/" stays "/" rather than becoming empty.
  std::size_t end = name.size();
  while (end > 1 && is_separator(name[end - 1])) --end;
  return name.substr(0, end);
}

bool names_a_store_place(const std::string& name) {
  std::size_t start = name.size();
  while (start > 0 && !is_separator(name[start - 1])) --start;
  // For "data/" nothing follows the last separator, so the last part is empty and the answer is
  // false unless the separator is stripped first.
  const std::string last = name.substr(start);
  return !last.empty() && last != "." && last != "..";
}

std::string parent_folder(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && !is_separator(name[end - 1])) --end;
  if (end == 0) return ".";
  // "data/rec.zarr" is cut to "data/" and then to "data"; for "/rec.zarr" the separator itself is
  // the folder and stays.
  const std::string folder = without_trailing_separators(name.substr(0, end));
  return folder.empty() ? std::string(1, name[0]) : folder;
}

StorePlace judge_store_place(const std::string& name) {
  switch (path_kind(name.c_str())) {
    case PathKind::kNothing:
      return StorePlace::kNothing;
    case PathKind::kFile:
      return StorePlace::kFile;
    case PathKind::kLink:
      return StorePlace::kLink;
    case PathKind::kOther:
      return StorePlace::kOther;
    case PathKind::kFolder:
      break;
  }
  const std::optional<std::vector<std::string>> names = folder_names(name.c_str());
  if (!names) return StorePlace::kUnreadable;
  if (names->empty()) return StorePlace::kEmptyFolder;
  // Group metadata is what tells a store from a folder that merely holds known names: with .zattrs
  // alone the answer is kOtherFolder. An entry with a known name but the wrong kind falls to the
  // last branch.
  bool has_group = false;
  for (const std::string& entry : *names) {
    const std::string path = inside(name, entry);
    const PathKind kind = path_kind(path.c_str());
    if (is_group_file_name(entry) && kind == PathKind::kFile) {
      has_group = has_group || entry == kGroupFile || entry == kNodeFile;
    } else if (entry == kArrayFolder && kind == PathKind::kFolder) {
      if (!holds_only_an_array(path)) return StorePlace::kOtherFolder;
    } else if (is_byte_array_name(entry) && kind == PathKind::kFolder) {
      if (!holds_only_a_byte_array(path)) return StorePlace::kOtherFolder;
    } else {
      return StorePlace::kOtherFolder;
    }
  }
  return has_group ? StorePlace::kStore : StorePlace::kOtherFolder;
}

std::vector<std::string> store_paths(const std::string& name) {
  // The folders, each before those it holds, then the files.
  std::vector<std::string> paths = {name};
  std::vector<std::string> files;
  // The list grows while it is walked, which takes the folders level by level; one that cannot be
  // read stays listed but adds nothing.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A copy, since push_back below may move the strings that a reference would point to.
    const std::string folder = paths[i];
    const std::optional<std::vector<std::string>> names = folder_names(folder.c_str());
    if (!names) continue;
    for (const std::string& entry : *names) {
      const std::string path = inside(folder, entry);
      if (path_kind(path.c_str()) == PathKind::kFolder)
        paths.push_back(path);
      else
        files.push_back(path);
    }
  }
  paths.insert(paths.end(), files.begin(), files.end());
  return paths;
}

// Works from the inside out, because a folder can be removed only once it is empty. Failures on
// the way are not reported one by one: whatever remains keeps the folders above it, and the last
// call then returns false.
bool remove_store(const std::string& folder) {
  const std::string array = inside(folder, kArrayFolder);
  if (path_kind(array.c_str()) == PathKind::kFolder) {
    const std::string shards = inside(array, kShardsFolder);
    if (const std::optional<std::vector<std::string>> rows = folder_names(shards.c_str()))
      for (const std::string& row : *rows) {
        if (!is_number(row)) continue;
        const std::string row_folder = inside(shards, row);
        if (const std::optional<std::vector<std::string>> names =
                folder_names(row_folder.c_str()))
          for (const std::string& name : *names)
            if (is_number(name)) remove_file(inside(row_folder, name).c_str());
        remove_empty_folder(row_folder.c_str());
      }
    remove_empty_folder(shards.c_str());
    if (const std::optional<std::vector<std::string>> names = folder_names(array.c_str()))
      for (const std::string& name : *names)
        if (is_array_name(name)) remove_file(inside(array, name).c_str());
    remove_empty_folder(array.c_str());
  }
  for (const char* kept : {kHeaderArray, kTailArray}) {
    const std::string path = inside(folder, kept);
    // The inner folder of chunks comes first, so that the array's own folder can be empty when its
    // turn comes.
    for (const std::string& holder : {inside(path, kShardsFolder), path}) {
      if (const std::optional<std::vector<std::string>> names =
              folder_names(holder.c_str()))
        for (const std::string& name : *names)
          if (is_number(name) || name == kArrayFile || name == kAttributesFile ||
              name == kNodeFile)
            remove_file(inside(holder, name).c_str());
      remove_empty_folder(holder.c_str());
    }
  }
  for (const char* name : {kGroupFile, kAttributesFile, kConsolidatedFile, kNodeFile})
    remove_file(inside(folder, name).c_str());
  return remove_empty_folder(folder.c_str());
}

bool put_store_in_place(const std::string& built, const std::string& name,
                        std::string* old) {
  old->clear();
  // With nothing to replace, one move does it and `*old` stays empty, which tells the caller that
  // there is nothing to remove.
  if (path_kind(name.c_str()) == PathKind::kNothing)
    return move_path(built.c_str(), name.c_str());
  // The old folder takes the hidden name of the new one.
  if (exchange_paths(built.c_str(), name.c_str())) {
    old->assign(built);
    return true;
  }
  // Where two names cannot be swapped, the old folder is moved aside
  // first: for a moment there is no store of that name, but never a mixed
  // one.
  old->assign(built).append("-old");
  // Until this move succeeds nothing on the disk has changed, so a failure only has to clear
  // `*old`.
  if (!move_path(name.c_str(), old->c_str())) {
    old->clear();
    return false;
  }
  if (!move_path(built.c_str(), name.c_str())) {
    move_path(old->c_str(), name.c_str());
    old->clear();
    return false;
  }
  return true;
}

bool put_store_in_place(const std::string& built, const std::string& name) {
  std::string old;
  old.reserve(built.size() + 4);
  if (!put_store_in_place(built, name, &old)) return false;
  // The new store is already in place here, so the result is true even if part of the old folder
  // remains.
  if (!old.empty()) remove_store(old);
  return true;
}
