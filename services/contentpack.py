#!/usr/bin/python3
"""Demo content pack in the content server's production layout.

  ROOT/zalvo-full/inicial/{videos,pl_videos}/        initial pack
  ROOT/zalvo-full/actualizacion/{videos,pl_videos}/  update pack, plus version.txt

Every folder holds a list.txt (names as they stand, UTF-8, LF). Playlists are
".m3u" files with CR LF line ends whose entries are Windows paths starting with
the 12-character installation-folder placeholder. Clips are short real videos
made with ffmpeg and cached by their parameters, so rebuilding is quick.

  contentpack.py make --root ROOT --cache CACHE [--force]
  contentpack.py bump --root ROOT --cache CACHE [VERSION]
  contentpack.py version --root ROOT
"""

import argparse
import datetime
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

PLACEHOLDER = "C:\\XXXXXXXXX"  # 12 characters, replaced by the installation folder
BASE_VERSION = "20261201"

# (name, video source, tone in Hz)
INITIAL_VIDEOS = [
    ("clip 1.mp4", "testsrc2", 440),
    ("clip 2.mp4", "smptebars", 523),
    ("canción ñandú.mp4", "rgbtestsrc", 659),
]
UPDATE_VIDEOS = [
    ("clip 3.mp4", "testsrc", 784),
    ("pingüino güero.mp4", "smptehdbars", 880),
]

# (playlist name, [(title, video name)]); "no existe.mp4" and "retirado.mp4"
# are in no pack, so their entries are dropped when the playlist is prepared.
INITIAL_PLAYLISTS = [
    ("Demo inicial.m3u", [("Clip 1", "clip 1.mp4"),
                          ("Canción ñandú", "canción ñandú.mp4"),
                          ("No existe", "no existe.mp4")]),
    ("Éxitos de prueba.m3u", [("Clip 2", "clip 2.mp4"),
                              ("Clip 1", "clip 1.mp4")]),
]
UPDATE_PLAYLISTS = [
    ("Actualización.m3u", [("Clip 3", "clip 3.mp4"),
                           ("Pingüino güero", "pingüino güero.mp4"),
                           ("Clip 1", "clip 1.mp4"),
                           ("Retirado", "retirado.mp4")]),
]

SECONDS = 3


def clip(cache, name, source, tone, dest):
    """Copies the clip for these parameters from the cache, making it first if needed."""
    args = ["-f", "lavfi", "-i", f"{source}=size=320x180:rate=25:duration={SECONDS}",
            "-f", "lavfi", "-i", f"sine=frequency={tone}:duration={SECONDS}",
            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart",
            "-metadata", f"title={os.path.splitext(name)[0]}"]
    key = hashlib.sha256("\0".join(args).encode("utf-8")).hexdigest()[:24]
    cached = os.path.join(cache, key + ".mp4")
    if not os.path.exists(cached):
        os.makedirs(cache, exist_ok=True)
        fd, tmp = tempfile.mkstemp(suffix=".mp4", dir=cache)
        os.close(fd)
        try:
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                            *args, tmp], check=True)
            os.replace(tmp, cached)
        except BaseException:
            os.unlink(tmp)
            raise
    shutil.copyfile(cached, dest)


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def write_playlist(path, entries):
    lines = ["#EXTM3U"]
    for title, video in entries:
        lines.append(f"#EXTINF:{SECONDS},{title}")
        lines.append(f"{PLACEHOLDER}\\media\\videos\\{video}")
    write_text(path, "".join(line + "\r\n" for line in lines))


def append_list(folder, name):
    with open(os.path.join(folder, "list.txt"), "a", encoding="utf-8", newline="") as f:
        f.write(name + "\n")


def fill_pack(root, cache, videos, playlists):
    for sub in ("videos", "pl_videos"):
        os.makedirs(os.path.join(root, sub))
        write_text(os.path.join(root, sub, "list.txt"), "")
    for name, source, tone in videos:
        clip(cache, name, source, tone, os.path.join(root, "videos", name))
        append_list(os.path.join(root, "videos"), name)
    for name, entries in playlists:
        write_playlist(os.path.join(root, "pl_videos", name), entries)
        append_list(os.path.join(root, "pl_videos"), name)


def make(args):
    pack = os.path.join(args.root, "zalvo-full")
    if os.path.isdir(pack) and not args.force:
        return 0
    # Built beside the served tree and swapped in, so nginx never serves half a pack.
    os.makedirs(args.root, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".pack.", dir=args.root)
    try:
        os.chmod(staging, 0o755)
        fill_pack(os.path.join(staging, "inicial"), args.cache, INITIAL_VIDEOS, INITIAL_PLAYLISTS)
        update = os.path.join(staging, "actualizacion")
        fill_pack(update, args.cache, UPDATE_VIDEOS, UPDATE_PLAYLISTS)
        write_text(os.path.join(update, "version.txt"), BASE_VERSION + "\n")
        if os.path.isdir(pack):
            shutil.rmtree(pack)
        os.rename(staging, pack)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    return 0


def read_version(root):
    with open(os.path.join(root, "zalvo-full", "actualizacion", "version.txt"), encoding="utf-8") as f:
        return f.readline().strip()


def next_version(current):
    try:
        day = datetime.datetime.strptime(current, "%Y%m%d").date()
        return (day + datetime.timedelta(days=1)).strftime("%Y%m%d")
    except ValueError:
        return str(int(current) + 1)


def bump(args):
    update = os.path.join(args.root, "zalvo-full", "actualizacion")
    current = read_version(args.root)
    version = args.version or next_version(current)
    if not version.isdigit() or int(version) <= int(current):
        sys.stderr.write(f"new version must be a number greater than {current}\n")
        return 2
    # The clip and its playlist come first and the version last, so a client
    # that sees the new version also finds its files.
    name = f"novedad {version}.mp4"
    tone = 300 + int(version) % 700
    clip(args.cache, name, "testsrc2", tone, os.path.join(update, "videos", name))
    append_list(os.path.join(update, "videos"), name)
    playlist = f"Novedades {version}.m3u"
    write_playlist(os.path.join(update, "pl_videos", playlist),
                   [(f"Novedad {version}", name), ("Clip 3", "clip 3.mp4")])
    append_list(os.path.join(update, "pl_videos"), playlist)
    write_text(os.path.join(update, "version.txt"), version + "\n")
    print(version)
    return 0


def main():
    parser = argparse.ArgumentParser(description="Demo content pack")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("make")
    p.add_argument("--root", required=True)
    p.add_argument("--cache", required=True)
    p.add_argument("--force", action="store_true")
    p = sub.add_parser("bump")
    p.add_argument("--root", required=True)
    p.add_argument("--cache", required=True)
    p.add_argument("version", nargs="?")
    p = sub.add_parser("version")
    p.add_argument("--root", required=True)
    args = parser.parse_args()
    if args.command == "make":
        return make(args)
    if args.command == "bump":
        return bump(args)
    print(read_version(args.root))
    return 0


if __name__ == "__main__":
    sys.exit(main())
