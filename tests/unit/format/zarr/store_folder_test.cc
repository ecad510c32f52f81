/*
 * Checks how a store folder is judged, built beside its final name, moved into place and removed,
 * on real files, links and a fifo. The fixture lays out a small store by hand, with stub text
 * instead of real metadata and chunks, so the folder tests rest on names and file types. Most
 * checks compare a sorted listing of the whole folder, which also catches hidden leftovers. The
 * last test goes through the output interface instead: it opens a store, claims it, starts it,
 * hands it frames and finishes it with a read failure.
 */
#include "format/zarr/store_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ddf_builder.h"
#include "format/zarr/zarr_store.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

using Names = std::vector<std::string>;

void put(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// Each test works in a scratch folder of its own.
class StoreFolder : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }

  // A store as this tool writes it, at `name`, with `rows` chunks.
  void make_store(const std::string& name, int rows) const {
    // Makes the store's folder and its array folder in one call; both must exist before the files
    // below are put in them.
    std::filesystem::create_directories(path(name + "/samples"));
    put(path(name + "/.zgroup"), "{}");
    put(path(name + "/.zattrs"), "{}");
    put(path(name + "/.zmetadata"), "{}");
    put(path(name + "/samples/.zarray"), "{}");
    put(path(name + "/samples/.zattrs"), "{}");
    // Chunk names are row then column, in a single column: 2 rows give "0.0" and "1.0". With 0
    // rows the array folder holds its two metadata files and no chunk.
    for (int row = 0; row < rows; ++row)
      put(path(name + "/samples/" + std::to_string(row) + ".0"), "chunk");
  }

  // Every path under the folder `name`, from it, sorted.
  Names tree(const std::string& name = "") const {
    Names names;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(name.empty() ? dir_ : path(name)))
      names.push_back(
          std::filesystem::relative(entry.path(), name.empty() ? dir_ : path(name))
              .string());
    // Directory iteration has no set order, so the names are sorted to compare equal to a list
    // written out in a test.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before dir_, which is initialised from it: members are initialised in the
  // order of their declaration.
  const ScratchFolder scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(StoreFolder, OnlyNothingAnEmptyFolderOrAStoreOfThisToolMayBeReplaced) {
  make_store("store", 2);
  // Cut down below to a folder with .zgroup alone, which still counts as a store.
  make_store("bare", 0);
  std::filesystem::remove(path("bare/.zattrs"));
  std::filesystem::remove(path("bare/.zmetadata"));
  std::filesystem::remove_all(path("bare/samples"));
  std::filesystem::create_directory(path("empty"));
  put(path("file.zarr"), "not a folder");
  // The target is relative to the link's own folder, so this link leads to the good store above.
  // It is still expected to be judged as a link, not as what it points to.
  ASSERT_EQ(symlink("store", path("link.zarr").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  // Folders that hold anything more, or a link anywhere.
  make_store("with_notes", 1);
  put(path("with_notes/notes.txt"), "mine");
  make_store("with_array_notes", 1);
  put(path("with_array_notes/samples/notes.txt"), "mine");
  make_store("with_chunk_folder", 1);
  // The name is one a chunk could have, but it is a folder: a fitting name is not enough, the type
  // has to fit too.
  std::filesystem::create_directory(path("with_chunk_folder/samples/1.0"));
  make_store("with_linked_chunk", 1);
  ASSERT_EQ(symlink("0.0", path("with_linked_chunk/samples/1.0").c_str()), 0);
  make_store("with_linked_array", 0);
  std::filesystem::remove_all(path("with_linked_array/samples"));
  // Leads to a real array folder. Since "bare" passes with no array folder at all, it is the link
  // that rules this one out.
  ASSERT_EQ(symlink("../store/samples", path("with_linked_array/samples").c_str()), 0);
  make_store("with_group_folder", 1);
  std::filesystem::remove(path("with_group_folder/.zattrs"));
  std::filesystem::create_directory(path("with_group_folder/.zattrs"));
  // The reverse of "bare": all the other files are there and .zgroup is not, so .zgroup is what a
  // store cannot do without.
  make_store("without_group", 1);
  std::filesystem::remove(path("without_group/.zgroup"));
  make_store("array_as_file", 0);
  std::filesystem::remove_all(path("array_as_file/samples"));
  put(path("array_as_file/samples"), "a file");
  // Holds no file at its top, just a folder, which is enough for it not to count as empty.
  std::filesystem::create_directories(path("home/documents"));

  const std::pair<const char*, StorePlace> cases[] = {
      {"missing", StorePlace::kNothing},
      {"empty", StorePlace::kEmptyFolder},
      {"store", StorePlace::kStore},
      {"bare", StorePlace::kStore},
      {"file.zarr", StorePlace::kFile},
      {"link.zarr", StorePlace::kLink},
      {"fifo", StorePlace::kOther},
      {"with_notes", StorePlace::kOtherFolder},
      {"with_array_notes", StorePlace::kOtherFolder},
      {"with_chunk_folder", StorePlace::kOtherFolder},
      {"with_linked_chunk", StorePlace::kOtherFolder},
      {"with_linked_array", StorePlace::kOtherFolder},
      {"with_group_folder", StorePlace::kOtherFolder},
      {"without_group", StorePlace::kOtherFolder},
      {"array_as_file", StorePlace::kOtherFolder},
      {"home", StorePlace::kOtherFolder},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(judge_store_place(path(name)), expected) << name;
}

TEST_F(StoreFolder, NamesOfAPlace) {
  EXPECT_EQ(without_trailing_separators("out.zarr//"), "out.zarr");
  // The root is all separator, and stripping it would leave an empty path.
  EXPECT_EQ(without_trailing_separators("/"), "/");
  EXPECT_EQ(parent_folder("out.zarr"), ".");
  EXPECT_EQ(parent_folder("a/b/out.zarr"), "a/b");
  EXPECT_EQ(parent_folder("a//out.zarr"), "a");
  EXPECT_EQ(parent_folder("/out.zarr"), "/");
  for (const char* name : {"out.zarr", "a/out.zarr", "/a/.hidden", "-x"})
    EXPECT_TRUE(names_a_store_place(name)) << name;
  for (const char* name : {"", ".", "..", "a/.", "a/..", "/"})
    EXPECT_FALSE(names_a_store_place(name)) << name;
}

TEST_F(StoreFolder, RemovingAStoreLeavesWhatElseIsThere) {
  make_store("store", 3);
  EXPECT_TRUE(remove_store(path("store")));
  EXPECT_EQ(tree(), Names());
  make_store("kept", 3);
  put(path("kept/samples/notes.txt"), "mine");
  // Removal is not all or nothing: the store's own files are gone even though the call returns
  // false. The two folders stay because the foreign file is still in them.
  EXPECT_FALSE(remove_store(path("kept")));
  EXPECT_EQ(tree(), Names({"kept", "kept/samples", "kept/samples/notes.txt"}));
}

TEST_F(StoreFolder, PathsOfAStoreNameItsFoldersAndFiles) {
  make_store("store", 2);
  Names paths = store_paths(path("store"));
  // 2 folders, 3 group files, 2 array files and 2 chunks.
  ASSERT_EQ(paths.size(), 9u);
  EXPECT_EQ(paths[0], path("store"));
  EXPECT_EQ(paths[1], path("store/samples"));
  // The two folders are checked by position first, parent before child; the rest is looked up in
  // any order, and binary_search needs a sorted range.
  std::sort(paths.begin(), paths.end());
  EXPECT_TRUE(std::binary_search(paths.begin(), paths.end(), path("store/samples/1.0")));
  EXPECT_TRUE(std::binary_search(paths.begin(), paths.end(), path("store/.zmetadata")));
}

// The new store takes the name; of what stood there nothing is left, and
// no hidden folder either.
TEST_F(StoreFolder, ANewStoreReplacesNothingAnEmptyFolderOrAStore) {
  for (const std::string old : {"nothing", "empty", "store"}) {
    SCOPED_TRACE(old);
    if (old == "empty") std::filesystem::create_directory(path("out.zarr"));
    if (old == "store") make_store("out.zarr", 5);
    const std::optional<std::string> built =
        create_folder_beside(path("out.zarr").c_str());
    ASSERT_TRUE(built);
    EXPECT_EQ(parent_folder(*built), dir_);
    // rfind with position 0 can match at the start alone, so this tests for a prefix: a hidden
    // name made from the store's own.
    EXPECT_EQ(std::filesystem::path(*built).filename().string().rfind(".out.zarr.", 0),
              0u);
    std::filesystem::create_directory(*built + "/samples");
    put(*built + "/.zgroup", "new");
    put(*built + "/samples/0.0", "new chunk");
    EXPECT_TRUE(put_store_in_place(*built, path("out.zarr")));
    // The full listing shows that the 5 old chunks went with the old store, as no third argument
    // asked for it to be kept.
    EXPECT_EQ(tree(), Names({"out.zarr", "out.zarr/.zgroup", "out.zarr/samples",
                             "out.zarr/samples/0.0"}));
    // Clears the name so that the next round starts from an empty scratch folder.
    std::filesystem::remove_all(path("out.zarr"));
  }
}

// Where the new store cannot be moved in (here it is gone), the old one,
// moved aside first where two names cannot be swapped, is moved back: the
// name keeps its store, and nothing is left beside it.
TEST_F(StoreFolder, TheOldStoreIsMovedBackWhenTheNewOneCannotBeMovedIn) {
  make_store("out.zarr", 3);
  const Names before = tree();
  const std::string gone = path(".out.zarr.gone");
  std::string old;
  // Leaves room for the new store's name with "-old" added, 4 characters, the longer of the two
  // names the old store may be moved to.
  old.reserve(gone.size() + 4);
  EXPECT_FALSE(put_store_in_place(gone, path("out.zarr"), &old));
  // An empty name tells the caller that no old store is left for it to remove.
  EXPECT_TRUE(old.empty());
  EXPECT_EQ(tree(), before);
  EXPECT_FALSE(put_store_in_place(gone, path("out.zarr")));
  EXPECT_EQ(tree(), before);
}

// Put in place, the old store is left where it was moved, for its caller
// to remove: at the hidden name of the new one.
TEST_F(StoreFolder, TheOldStoreIsLeftWhereItWasMovedForItsCaller) {
  make_store("out.zarr", 2);
  const std::optional<std::string> built = create_folder_beside(path("out.zarr").c_str());
  ASSERT_TRUE(built);
  put(*built + "/.zgroup", "new");
  std::string old;
  old.reserve(built->size() + 4);
  ASSERT_TRUE(put_store_in_place(*built, path("out.zarr"), &old));
  // The first name results when the two folders are swapped, the second when the old one is moved
  // aside first.
  EXPECT_TRUE(old == *built || old == *built + "-old") << old;
  EXPECT_TRUE(std::filesystem::exists(old + "/samples/1.0"));
  EXPECT_EQ(read_file(path("out.zarr/.zgroup")), Bytes({'n', 'e', 'w'}));
  EXPECT_TRUE(remove_store(old));
}

// A store whose input could not be read to its end keeps the frames read
// before, and says why in its attributes: the copy's failure line.
TEST_F(StoreFolder, AStoreWhoseInputFailedToBeReadSaysSoInItsAttributes) {
  ConversionPlan plan;
  plan.output_channels = 2;
  // 2 channels of 2-byte words. With chunks of 100 frames, the 250 frames below fill two rows and
  // half of a third.
  plan.output_frame_bytes = 4;
  ZarrOptions options;
  options.chunk_frames = 100;
  options.threads = 1;
  const std::string name = path("out.zarr");
  OpenedOutput opened = open_zarr_store(name.c_str(), plan, zarr_settings(2, options));
  ASSERT_NE(opened.output, nullptr) << opened.error;
  KeptReport report;
  // The error goes into the JSON as it is, unescaped, so the texts used here must hold no quotes
  // or backslashes.
  report.write = [](std::FILE* file, std::uint64_t frames, const std::string& error) {
    return std::fprintf(file, R"({"frames": %llu, "error": "%s"})",
                        static_cast<unsigned long long>(frames), error.c_str()) > 0;
  };
  // Pairs the widest frame count, 20 digits, with a longer error, so its text is longer than any
  // that write gives for the same failure alone. It calls through a reference to report, which
  // must therefore outlive its use.
  report.write_longest = [&report](std::FILE* file, const std::string& failure) {
    return report.write(file, UINT64_MAX, failure + "; Interrupted by SIGTERM");
  };
  Output& store = *opened.output;
  ASSERT_TRUE(store.claim());
  ASSERT_TRUE(store.start(report));
  const Bytes frames = sample_bytes(std::size_t{250} * 4);
  ASSERT_TRUE(store.take(frames.data(), 250));
  CopyOutcome copy;
  copy.end = CopyEnd::kReadFailed;
  copy.failure = "Cannot read in.ddf";
  // The failed read is not an error of the store itself: finish reports none, and the store stands
  // with all 250 frames.
  EXPECT_EQ(store.finish(copy), std::nullopt);
  EXPECT_TRUE(store.made_true());
  EXPECT_EQ(store.frames_written(), 250u);
  const Bytes attributes = read_file(path("out.zarr/.zattrs"));
  const std::string text(attributes.begin(), attributes.end());
  EXPECT_EQ(text.rfind("{\"frames\": 250, \"error\": \"Cannot read in.ddf\"}", 0), 0u)
      << text;
  // The consolidated metadata repeats the attributes, so it has to carry the same failure line.
  const Bytes consolidated = read_file(path("out.zarr/.zmetadata"));
  EXPECT_NE(std::string(consolidated.begin(), consolidated.end())
                .find("\"error\": \"Cannot read in.ddf\""),
            std::string::npos);
}

}  // namespace
