#!/usr/bin/python3
"""Reads what Rawpeel wrote with the programs its users load it with, and
prints what they saw as one JSON line with sorted keys.

  read_back.py npy FILE [RAW]   numpy.load, plain and memory-mapped
  read_back.py wav FILE [RAW]   soundfile (libsndfile), and sox for RIFF
  read_back.py json FILE...     Python's json, on a report saved to FILE; a
                                line for each FILE
  read_back.py svg FILE         Python's xml.etree, and rsvg-convert to PNG
  read_back.py edf FILE REPORT NPY [FILE REPORT NPY]...
      mne.io.read_raw_edf on each FILE, an EDF+ output; REPORT is the JSON
      report of its run, NPY the .npy output of the same selection: the
      values are compared with NPY's words times each channel's gain plus
      its offset, and the filled-up samples with those of the digital 0;
      prints a list, one object for each FILE
  read_back.py memmap REPORT RAW
      maps the recording that REPORT, the output of --info --json, names, as
      docs/many-recordings.md shows, and compares it with RAW, its raw output
  read_back.py slice KIND FILE FULL.npy START STOP CHANNELS [unsigned]
      compares FILE, a raw, npy or wav output of part of a recording, with
      the numpy slice full[START:STOP, CHANNELS] of the .npy output of all of
      it (STOP may be "end"; CHANNELS, from 1, e.g. "4,1,2", or "all");
      with "unsigned", FILE was written with --unsigned; several such
      comparisons separated by "--" give a line each, in one start of Python
      and its readers

  read_back.py zarr STORE [--report=REPORT] [--slice=FULL.npy,START,STOP,CHANNELS]
                          [--unsigned] [--rewrite]
      opens the Zarr store STORE with zarr-python (plain and consolidated),
      dask (a sum chunk by chunk) and xarray (its dimensions); compares its
      attributes with REPORT, the run's --json report saved to a file, and
      every word with a slice of FULL.npy as for "slice" (CHANNELS joined by
      "+", e.g. "4+1+2"; STOP "stored": as many frames as the store
      holds); with --rewrite, zarr-python writes the words it read into a
      new array of the store's chunks, codec, filters and order beside it,
      and each chunk file is compared with the store's; several stores,
      each with its options, separated
      by "--", give a line each, in one start of Python and its readers

  read_back.py zarr3 STORE RAW
      reads the Zarr store STORE of format version 3 byte by byte, as the
      format defines it, without a Zarr library: each shard's index at its
      end and the CRC-32C of the index, the CRC-32C after each chunk, the
      empty entries (those of chunks past the array's edge, and only those),
      and every word, through Blosc (numcodecs), numcodecs' Delta where the
      codecs name "numcodecs.delta", and the transpose of a channel-major
      chunk, against RAW, the raw output of the same frames; damaged chunks
      are listed by shard and place in the index

With RAW, a raw output of the same recording, the samples are compared too.
"""
import json
import subprocess
import sys


def read_npy(path, raw):
    import numpy as np
    array = np.load(path)
    mapped = np.load(path, mmap_mode="r")
    facts = {"shape": list(array.shape), "dtype": array.dtype.str,
             "mmap_shape": list(mapped.shape)}
    if raw:
        words = np.fromfile(raw, dtype="<i2")
        facts["equal_raw"] = bool(
            array.size == words.size
            and (array.reshape(-1) == words).all()
            and (np.asarray(mapped).reshape(-1) == words).all()
            and (array.view("<u2").reshape(-1) == np.fromfile(raw, dtype="<u2")).all())
    return facts


def soxi(path, flag):
    return int(subprocess.run(["soxi", flag, path], check=True, capture_output=True,
                              text=True).stdout)


def read_wav(path, raw):
    import numpy as np
    import soundfile
    facts = {}
    samples = None
    try:
        info = soundfile.info(path)
        facts.update(channels=info.channels, samplerate=info.samplerate,
                     frames=info.frames, format=info.format, subtype=info.subtype)
        if raw:
            samples, _ = soundfile.read(path, dtype="int16", always_2d=True)
    except soundfile.LibsndfileError as error:  # it reads at most 1024 channels
        facts["soundfile_error"] = str(error)
    # sox reads RIFF and RF64 alike.
    facts["soxi"] = [soxi(path, "-c"), soxi(path, "-r"), soxi(path, "-s")]
    if raw and samples is None:
        # sox decodes whole frames only, so its buffer must hold one.
        decoded = subprocess.run(["sox", "--buffer", "131072", path, "-t", "raw", "-e", "signed", "-b", "16",
                                  "-L", "-"], check=True, capture_output=True).stdout
        samples = np.frombuffer(decoded, dtype="<i2")
    if raw:
        words = np.fromfile(raw, dtype="<i2")
        facts["equal_raw"] = bool(samples is not None and samples.size == words.size
                                  and (samples.reshape(-1) == words).all())
    return facts


def read_svg(path):
    import re
    from xml.etree import ElementTree
    namespace = "{http://www.w3.org/2000/svg}"
    root = ElementTree.parse(path).getroot()
    assert root.tag == namespace + "svg", root.tag

    def texts(element, css_class):
        return [text.text for text in element.iter(namespace + "text")
                if text.get("class") == css_class]

    strips = []
    for group in root.iter(namespace + "g"):
        if not (group.get("id") or "").startswith("channel-"):
            continue
        strip = {"id": group.get("id"), "label": texts(group, "label"),
                 "maximum": texts(group, "maximum"), "minimum": texts(group, "minimum")}
        for envelope in group.iter(namespace + "path"):
            # One column a bucket, "Mx y_top Vy_bottom", with its maximum on top.
            tops = re.findall(r"M[-0-9.]+ ([-0-9.]+)V", envelope.get("d"))
            strip["columns"] = len(tops)
            strip["distinct_tops"] = len(set(tops))
        strips.append(strip)
    png = path + ".png"
    subprocess.run(["rsvg-convert", "-o", png, path], check=True)
    with open(png, "rb") as picture:
        rendered = picture.read(8) == b"\x89PNG\r\n\x1a\n"
    return {"strips": strips, "title": texts(root, "title"), "details": texts(root, "details"),
            "notes": texts(root, "note"), "png": rendered}


def read_slice(kind, path, full_path, start, stop, channels, unsigned):
    import numpy as np
    full = np.load(full_path)
    columns = (list(range(full.shape[1])) if channels == "all"
               else [int(channel) - 1 for channel in channels.split(",")])
    expected = full[int(start):None if stop == "end" else int(stop), columns]
    facts = {"expected_shape": list(expected.shape)}
    if kind == "raw":
        words = np.fromfile(path, dtype="<u2" if unsigned else "<i2")
        got = words.reshape(-1, len(columns)) if len(columns) else words
        facts["shape"] = list(got.shape)
        if unsigned:  # the same bytes, read without a sign
            expected = expected.view("<u2")
    elif kind == "npy":
        got = np.load(path)
        facts.update(shape=list(got.shape), dtype=got.dtype.str)
        if unsigned:
            expected = expected.view("<u2")
    else:
        import soundfile
        got, rate = soundfile.read(path, dtype="int16", always_2d=True)
        facts.update(shape=list(got.shape), samplerate=rate)
        if unsigned:  # WAVE holds signed words: offset binary flipped to them
            expected = (expected.view("<u2") ^ 0x8000).view("<i2")
    facts["equal"] = bool(got.shape == expected.shape and (got == expected).all())
    return facts


def chunks_as_zarr_python(path, array, samples):
    """Whether zarr-python, writing `samples` into an array of the same
    metadata, makes the very chunk files that the store at `path` holds."""
    import os
    import shutil
    import tempfile
    import numcodecs.blosc
    import zarr
    # One thread of Blosc's own to a chunk, as the tool compresses each:
    # Blosc's threads may lay out a chunk's blocks otherwise, which any
    # reader reads all the same.
    numcodecs.blosc.use_threads = False
    folder = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(path)))
    try:
        rewritten = zarr.open_array(
            os.path.join(folder, "samples"), mode="w", shape=array.shape,
            chunks=array.chunks, dtype=array.dtype, compressor=array.compressor,
            filters=array.filters, order=array.order, fill_value=array.fill_value)
        rewritten[...] = samples
        stored = os.path.join(path, "samples")
        keys = sorted(name for name in os.listdir(stored) if not name.startswith("."))
        if keys != sorted(name for name in os.listdir(rewritten.store.path)
                          if not name.startswith(".")):
            return False
        for key in keys:
            with open(os.path.join(stored, key), "rb") as ours, \
                    open(os.path.join(rewritten.store.path, key), "rb") as theirs:
                if ours.read() != theirs.read():
                    return False
        return True
    finally:
        shutil.rmtree(folder)


def kept_recording(group, samples):
    """What a store keeps of its recording: none, or the recording's bytes
    put back together from its arrays "header", "samples" and "tail", their
    sizes, and whether their SHA-256 is the one that its attributes state."""
    import hashlib
    if "header" not in group:
        return None
    header = group["header"][...].tobytes()
    tail = group["tail"][...].tobytes() if "tail" in group else None
    source = group.attrs.get("source", {})
    words = samples.astype(samples.dtype.newbyteorder("<"))
    facts = {"header_bytes": len(header),
             "tail_bytes": None if tail is None else len(tail)}
    if source.get("joined"):
        # Each input's header, frames and tail in turn, by its segment.
        matches, at_header, at_tail = [], 0, 0
        for segment in group.attrs["segments"]:
            first, frames = segment["first_frame"], segment["frames"]
            restored = (header[at_header:at_header + segment["data_offset"]] +
                        words[first:first + frames].tobytes() +
                        tail[at_tail:at_tail + segment["dropped_bytes"]])
            at_header += segment["data_offset"]
            at_tail += segment["dropped_bytes"]
            matches.append(hashlib.sha256(restored).hexdigest() ==
                           segment["source"]["sha256"])
        facts["sha256_matches"] = matches
        return facts
    restored = header + words.tobytes() + (tail or b"")
    facts["sha256_matches"] = (tail is not None and
                               hashlib.sha256(restored).hexdigest() == source.get("sha256"))
    facts["bytes_match"] = len(restored) == source.get("bytes")
    return facts


def read_zarr(path, options):
    import warnings
    import dask.array
    import numpy as np
    import xarray
    import zarr
    warnings.simplefilter("error")  # a reader's complaint fails the test
    group = zarr.open_group(path, mode="r")
    array = group["samples"]
    consolidated = zarr.open_consolidated(path, mode="r")["samples"]
    samples = array[...]
    facts = {"shape": list(array.shape), "dtype": array.dtype.str,
             "chunks": list(array.chunks), "attributes": dict(group.attrs),
             "compressor": array.compressor.get_config(), "order": array.order,
             "filters": [f.get_config() for f in array.filters] if array.filters else None,
             "consolidated_shape": list(consolidated.shape),
             "consolidated_attributes": dict(zarr.open_consolidated(path, mode="r").attrs)
             == dict(group.attrs)}
    # dask reads and sums each chunk on its own.
    lazy = dask.array.from_zarr(path, component="samples")
    facts["dask_chunks"] = [len(blocks) for blocks in lazy.chunks]
    facts["dask_sum_equal"] = bool(
        int(lazy.astype("int64").sum().compute()) == int(samples.astype("int64").sum()))
    facts["kept"] = kept_recording(zarr.open_consolidated(path, mode="r"), samples)
    dataset = xarray.open_zarr(path)
    facts["xarray"] = {"dims": list(dataset["samples"].dims),
                       "dtype": dataset["samples"].dtype.str,
                       "frames": dataset.attrs.get("frames")}
    if "--rewrite" in options:
        facts["chunks_as_zarr_python"] = chunks_as_zarr_python(path, array, samples)
    values = dict(option[2:].split("=", 1) for option in options if "=" in option)
    if "report" in values:
        with open(values["report"], encoding="utf-8") as report_file:
            report = json.load(report_file)
        # The store describes every channel written; the report only those
        # the user described.
        attributes = dict(facts["attributes"])
        channels = attributes.pop("channels", None)
        described = report.pop("channels", None)
        facts["attributes_are_report"] = (report == attributes
                                          and described in (None, channels))
        written = (report["selected_channels"]
                   or list(range(1, report["channel_count"] + 1)))
        facts["channels_described"] = (
            channels is not None and [c["channel"] for c in channels] == written
            and all(set(c) == {"channel", "label", "unit", "gain", "offset"}
                    for c in channels))
    if "slice" in values:
        full_path, start, stop, channels = values["slice"].split(",")
        full = np.load(full_path)
        columns = (list(range(full.shape[1])) if channels == "all"
                   else [int(channel) - 1 for channel in channels.split("+")])
        # STOP "stored": as many frames as the store holds.
        stop = {"end": None, "stored": array.shape[0]}.get(stop, stop)
        expected = full[int(start):None if stop is None else int(stop), columns]
        if "--unsigned" in options:
            expected = expected.view("<u2")
        facts["equal"] = bool(samples.shape == expected.shape and (samples == expected).all()
                              and (consolidated[...] == expected).all())
        # dask and xarray, each through its own reading of the chunks.
        facts["dask_equal"] = bool(np.array_equal(lazy.compute(), expected))
        facts["xarray_equal"] = bool(np.array_equal(dataset["samples"].values, expected))
    return facts


# The units that MNE scales to SI, and by how much; values in any other unit
# it leaves as they are.
MNE_UNIT_SCALES = {"uV": 1e-6, "mV": 1e-3}


def read_edf(path, report_path, npy_path):
    import warnings
    import mne
    import numpy as np
    with open(report_path, encoding="utf-8") as report_file:
        report = json.load(report_file)
    words = np.load(npy_path)
    numbers = report["selected_channels"] or list(range(1, report["channel_count"] + 1))
    channels = report.get("channels") or [
        {"channel": n, "label": "ch %d" % n, "unit": "", "gain": 1, "offset": 0}
        for n in numbers]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    data = raw.get_data()
    frames = report["frames"]
    unsigned = report["sample_type"] == "uint16"
    worst = 0.0  # the largest error, in counts
    padding_right = True
    for i, channel in enumerate(channels):
        scale = MNE_UNIT_SCALES.get(channel["unit"], 1)
        values = data[i] / scale
        gain, offset = channel["gain"], channel["offset"]
        expected = words[:, i].astype(np.float64) * gain + offset
        if frames:
            worst = max(worst, float(np.max(np.abs(values[:frames] - expected))) / abs(gain))
        # The digital 0: the word 0, or the unsigned word 32768.
        filling = (32768 if unsigned else 0) * gain + offset
        padding_right = padding_right and bool(
            np.all(np.abs(values[frames:] - filling) <= abs(gain) / 2))
    return {"ch_names": raw.ch_names, "sfreq": raw.info["sfreq"], "n_times": int(raw.n_times),
            "units": [raw._orig_units[name] for name in raw.ch_names],
            "annotations": [[round(a["onset"], 9), a["description"]] for a in raw.annotations],
            "meas_date": raw.info["meas_date"].strftime("%Y-%m-%d %H:%M:%S"),
            "values_within_half_a_count": worst <= 0.5 + 1e-6,
            "padding_is_the_digital_zero": padding_right,
            "warnings": [str(w.message) for w in caught]}


def read_memmap(report_path, raw):
    import numpy as np
    with open(report_path, encoding="utf-8") as report_file:
        report = json.load(report_file)
    # As docs/many-recordings.md gives it:
    samples = np.memmap(report["input"], dtype="<i2", mode="r", offset=report["data_offset"],
                        shape=(report["frames"], report["channel_count"]))
    words = np.fromfile(raw, dtype="<i2").reshape(-1, report["channel_count"])
    return {"shape": list(samples.shape),
            "equal": bool(samples.shape == words.shape and (samples == words).all())}


def crc32c_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
        table.append(crc)
    return table


CRC32C_TABLE = crc32c_table()


def crc32c(data):
    """CRC-32C (Castagnoli), reflected, a byte at a time."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc = (crc >> 8) ^ CRC32C_TABLE[(crc ^ byte) & 0xFF]
    return crc ^ 0xFFFFFFFF


def read_zarr3(store, raw):
    import os
    import struct
    import numpy as np
    from numcodecs import Blosc, Delta
    assert crc32c(b"123456789") == 0xE3069283
    with open(os.path.join(store, "zarr.json")) as f:
        group = json.load(f)
    with open(os.path.join(store, "samples", "zarr.json")) as f:
        array = json.load(f)
    frames, channels = array["shape"]
    shard_frames, shard_channels = array["chunk_grid"]["configuration"]["chunk_shape"]
    sharding = array["codecs"][0]
    inner = sharding["configuration"]
    chunk_frames, chunk_channels = inner["chunk_shape"]
    names = [codec["name"] for codec in inner["codecs"]]
    channel_major = names[0] == "transpose"
    dtype = {"int16": "<i2", "uint16": "<u2"}[array["data_type"]]
    # numcodecs' Delta, of the type its configuration names, undone on the
    # words as the bytes codec hands them over: in the chunk's stored order.
    delta_configurations = [codec["configuration"] for codec in inner["codecs"]
                            if codec["name"] == "numcodecs.delta"]
    delta = [Delta(**configuration) for configuration in delta_configurations]
    words = np.fromfile(raw, dtype=dtype).reshape(-1, channels) if frames else None
    down, across = shard_frames // chunk_frames, shard_channels // chunk_channels
    facts = {"zarr_format": array["zarr_format"], "node_type": group["node_type"],
             "shape": [frames, channels], "codecs": names,
             "delta_configurations": delta_configurations,
             "index_codecs": [c["name"] for c in inner["index_codecs"]],
             "index_location": inner["index_location"], "shard": [shard_frames, shard_channels],
             "chunk": [chunk_frames, chunk_channels], "frames": group["attributes"]["frames"],
             "shards": 0, "chunks": 0, "empty": 0, "index_crc_ok": True,
             "damaged": [], "empty_where_expected": True, "equal_raw": words is not None,
             "files": sorted(os.path.relpath(os.path.join(folder, name), store)
                             for folder, _, files in os.walk(store) for name in files)}
    seen = np.zeros((frames, channels), dtype=bool)
    for shard_row in range(-(-frames // shard_frames)):
        for shard_column in range(-(-channels // shard_channels)):
            path = os.path.join(store, "samples", "c", str(shard_row), str(shard_column))
            if not os.path.exists(path):
                continue
            facts["shards"] += 1
            with open(path, "rb") as f:
                shard = f.read()
            index_bytes = down * across * 16
            index = shard[len(shard) - index_bytes - 4:len(shard) - 4]
            stored_crc, = struct.unpack("<I", shard[-4:])
            if crc32c(index) != stored_crc:
                facts["index_crc_ok"] = False
                continue
            for place in range(down * across):
                offset, nbytes = struct.unpack_from("<QQ", index, 16 * place)
                first_frame = (shard_row * down + place // across) * chunk_frames
                first_channel = (shard_column * across + place % across) * chunk_channels
                inside = first_frame < frames and first_channel < channels
                if (offset, nbytes) == (2**64 - 1, 2**64 - 1):
                    facts["empty"] += 1
                    continue
                facts["chunks"] += 1
                if not inside:
                    facts["empty_where_expected"] = False
                    continue
                chunk = shard[offset:offset + nbytes - 4]
                if crc32c(chunk) != struct.unpack("<I", shard[offset + nbytes - 4:offset + nbytes])[0]:
                    facts["damaged"].append([shard_row, shard_column, place])
                    continue
                decoded = np.frombuffer(Blosc().decode(chunk), dtype=dtype)
                for codec in delta:
                    decoded = codec.decode(decoded)
                if channel_major:
                    block = decoded.reshape(chunk_channels, chunk_frames).T
                else:
                    block = decoded.reshape(chunk_frames, chunk_channels)
                last_frame = min(frames, first_frame + chunk_frames)
                last_channel = min(channels, first_channel + chunk_channels)
                part = block[:last_frame - first_frame, :last_channel - first_channel]
                if words is None or not (
                        part == words[first_frame:last_frame, first_channel:last_channel]).all():
                    facts["equal_raw"] = False
                seen[first_frame:last_frame, first_channel:last_channel] = True
    # Every chunk inside the array is held; an empty one there would read as 0.
    facts["all_words_held"] = bool(seen.all())
    return facts


def separated(arguments):
    """The groups of arguments between "--"."""
    groups = [[]]
    for argument in arguments:
        if argument == "--":
            groups.append([])
        else:
            groups[-1].append(argument)
    return groups


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "memmap":
        print(json.dumps(read_memmap(path, sys.argv[3]), sort_keys=True))
        return
    if kind == "edf":
        triples = sys.argv[2:]
        print(json.dumps([read_edf(*triples[i:i + 3]) for i in range(0, len(triples), 3)],
                         sort_keys=True))
        return
    if kind == "slice":
        for comparison in separated(sys.argv[2:]):
            print(json.dumps(read_slice(*comparison[:6], unsigned="unsigned" in comparison[6:]),
                             sort_keys=True))
        return
    if kind == "zarr":
        for store in separated(sys.argv[2:]):
            print(json.dumps(read_zarr(store[0], store[1:]), sort_keys=True))
        return
    if kind == "zarr3":
        print(json.dumps(read_zarr3(path, sys.argv[3]), sort_keys=True))
        return
    if kind == "json":
        for report_path in sys.argv[2:]:
            with open(report_path, encoding="utf-8") as report:
                text = report.read()
            assert text.endswith("\n") and text.count("\n") == 1, repr(text)
            print(json.dumps(json.loads(text), sort_keys=True))
        return
    raw = sys.argv[3] if len(sys.argv) > 3 else None
    if kind == "npy":
        facts = read_npy(path, raw)
    elif kind == "wav":
        facts = read_wav(path, raw)
    else:
        facts = read_svg(path)
    print(json.dumps(facts, sort_keys=True))


main()
