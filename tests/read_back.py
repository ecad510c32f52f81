#!/usr/bin/python3
"""Reads what Rawpeel wrote with the programs its users load it with, and
prints what they saw as one JSON line with sorted keys.

  read_back.py npy FILE [RAW]   numpy.load, plain and memory-mapped
  read_back.py wav FILE [RAW]   soundfile (libsndfile), and sox for RIFF
  read_back.py json FILE        Python's json, on a report saved to FILE
  read_back.py svg FILE         Python's xml.etree, and rsvg-convert to PNG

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
    with open(path, "rb") as wav:
        riff = wav.read(4) == b"RIFF"
    if riff:  # sox does not read RF64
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


def main():
    kind, path = sys.argv[1], sys.argv[2]
    raw = sys.argv[3] if len(sys.argv) > 3 else None
    if kind == "npy":
        facts = read_npy(path, raw)
    elif kind == "wav":
        facts = read_wav(path, raw)
    elif kind == "svg":
        facts = read_svg(path)
    else:
        with open(path, encoding="utf-8") as report:
            text = report.read()
        assert text.endswith("\n") and text.count("\n") == 1, repr(text)
        facts = json.loads(text)
    print(json.dumps(facts, sort_keys=True))


main()
