// The folder of a Zarr store on the disk: what stands at the name that a
// store is to be written to, the names that a store of this tool holds,
// and the replacement of one store by another. A store is built in a hidden
// folder beside its name and put in place once it is whole, so that a
// reader finds the old store or the new one, never a mixture; an old store
// is removed only once the new one is in place. Nothing here removes a name
// that such a store does not hold.
#ifndef RAWPEEL_FORMAT_ZARR_STORE_FOLDER_H_
#define RAWPEEL_FORMAT_ZARR_STORE_FOLDER_H_

#include <optional>
#include <string>
#include <vector>

// What stands at the name of a store.
enum class StorePlace {
  kNothing,      // a store is created there
  kEmptyFolder,  // replaced
  kStore,        // a store of this tool, and nothing else: replaced
  kFile,         // refused, as everything below
  kLink,
  kOtherFolder,  // a folder that holds more than a store of this tool
  kOther,        // a device, a pipe, a socket
  kUnreadable    // a folder whose names cannot be read
};

// The array inside a store, and the names of its metadata.
constexpr const char* kArrayFolder = "samples";
constexpr const char* kGroupFile = ".zgroup";
constexpr const char* kAttributesFile = ".zattrs";
constexpr const char* kArrayFile = ".zarray";
constexpr const char* kConsolidatedFile = ".zmetadata";
// Format version 3: the group's and the array's metadata, each in its
// folder; the array's shards in "c/ROW/COLUMN" (shard_file.h).
constexpr const char* kNodeFile = "zarr.json";
constexpr const char* kShardsFolder = "c";

// The last part of the path `name`: "rec.ddf" of "data/rec.ddf".
std::string base_name(const std::string& name);

// `name` without the separators that may end it: "out.zarr/" is "out.zarr".
std::string without_trailing_separators(const std::string& name);

// True when `name` may hold a store: its last part is a name, not "",
// "." or "..", which cannot be replaced.
bool names_a_store_place(const std::string& name);

// The folder that holds `name`: "." for a name without a folder.
std::string parent_folder(const std::string& name);

// What stands at `name`: a store of this tool holds .zgroup, and beside it
// at most .zattrs, .zmetadata and the folder "samples", which holds at most .zarray,
// .zattrs and chunks named "ROW.COLUMN"; or, of version 3, zarr.json and
// the folder "samples", which holds at most zarr.json and the folder "c" of
// shards, "c/ROW/COLUMN"; no link anywhere.
StorePlace judge_store_place(const std::string& name);

// The paths of the store at `name`, its folders first, as far as they can
// be read.
std::vector<std::string> store_paths(const std::string& name);

// Removes the names of a store in the folder `folder`, then the folder,
// which is left in place if it holds anything else. True when it is gone.
bool remove_store(const std::string& folder);

// Puts the folder `built` in the place of `name`, where nothing, an empty
// folder or a store stands, at once where the system can swap two names;
// then removes what stood there. False, with `built` left where it is,
// when the swap fails.
bool put_store_in_place(const std::string& built, const std::string& name);

// As above, but leaves the old folder for the caller to remove, and
// allocates nothing: `*old` becomes where the old folder now stands (the
// hidden name of `built`, or that name and "-old"), or empty when nothing
// stood at `name`; it must have room for `built` and 4 characters. Where the
// new folder cannot be moved in after the old one was moved aside, the old
// one is moved back.
bool put_store_in_place(const std::string& built, const std::string& name,
                        std::string* old);

#endif  // RAWPEEL_FORMAT_ZARR_STORE_FOLDER_H_
