// Reads a Zarr store of format version 3 that Rawpeel wrote with zarrita, a
// reader of the Zarr community's for JavaScript, and prints what it saw as
// one JSON line:
//
//   node read_zarr3.mjs NODE_MODULES STORE WORDS
//
// NODE_MODULES is the folder that scripts/install-deps installed zarrita
// into. The array "samples" is read whole and its words written to WORDS,
// frame after frame as a raw output holds them; it is read again in pieces
// that cross its chunks and shards, which must agree with the whole.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [modules, store, wordsPath] = process.argv.slice(2);

async function importPackage(name, entry) {
  const manifest = JSON.parse(readFileSync(join(modules, name, "package.json"), "utf8"));
  const target = manifest.exports[entry].import;
  return import(pathToFileURL(join(modules, name, target)).href);
}

const zarr = await importPackage("zarrita", ".");
const { default: FileSystemStore } = await importPackage("@zarrita/storage", "./fs");

const root = zarr.root(new FileSystemStore(store));
const group = await zarr.open(root, { kind: "group" });
const array = await zarr.open(root.resolve("samples"), { kind: "array" });
// The word at `frame` and `channel` of what zarrita read, by its strides:
// channel by channel, as a channel-major store's codecs give it, or not.
const at = (chunk, frame, channel) =>
  chunk.data[frame * chunk.stride[0] + channel * chunk.stride[1]];

const whole = await zarr.get(array);
const [frames, channels] = array.shape;
const words = new whole.data.constructor(frames * channels);
for (let f = 0; f < frames; ++f)
  for (let c = 0; c < channels; ++c) words[f * channels + c] = at(whole, f, c);
writeFileSync(wordsPath, Buffer.from(words.buffer));

// Pieces of 61 frames by every channel but the first: they straddle chunks.
let piecesAgree = true;
for (let start = 0; start < frames; start += 61) {
  const stop = Math.min(frames, start + 61);
  const piece = await zarr.get(array, [zarr.slice(start, stop), zarr.slice(1, null)]);
  for (let f = start; f < stop && piecesAgree; ++f)
    for (let c = 1; c < channels; ++c)
      if (at(piece, f - start, c - 1) !== words[f * channels + c]) {
        piecesAgree = false;
        break;
      }
}

// The recording, put back together from the arrays "header", "samples"
// and "tail" of a store that keeps it: its SHA-256 must be the one that the
// group's attributes state.
let kept = null;
// zarrita cannot select from an array of no bytes, a tail that is empty:
// it is read as the empty array it is.
const bytesOf = async (name) => {
  const kept = await zarr.open(root.resolve(name), { kind: "array" });
  return kept.shape[0] === 0 ? { data: new Uint8Array(0) } : zarr.get(kept);
};
try {
  const header = await bytesOf("header");
  const tail = await bytesOf("tail");
  const { createHash } = await import("node:crypto");
  const digest = createHash("sha256")
    .update(header.data)
    .update(Buffer.from(words.buffer))
    .update(tail.data)
    .digest("hex");
  kept = {
    header_bytes: header.data.length,
    tail_bytes: tail.data.length,
    sha256_matches: digest === group.attrs.source?.sha256,
  };
} catch (error) {
  if (error.name !== "NodeNotFoundError" && error.name !== "NotFoundError") throw error;
}

console.log(JSON.stringify({
  kept,
  shape: array.shape,
  dtype: array.dtype,
  chunks: array.chunks,
  channel_major: whole.stride[0] < whole.stride[1],
  group_attributes: Object.keys(group.attrs).sort(),
  pieces_agree: piecesAgree,
}));
