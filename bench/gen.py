#!/usr/bin/python3
"""Generates the benchmark data for bench/run.sh (standard library only).

  gen.py small ROOT COUNT SIZE CURL_CONFIG BASE_URL OUT_DIR
  gen.py resume ROOT WORKDIR COUNT
  gen.py playlists SOURCE MEDIA COUNT ENTRIES

ROOT is a content base below nginx's root: each tree is an update pack
(zalvo-full/actualizacion/) whose videos/ holds the files and whose pl_videos/ is empty.
"""
import os
import sys


def pack(root):
    videos = os.path.join(root, "zalvo-full", "actualizacion", "videos")
    playlists = os.path.join(root, "zalvo-full", "actualizacion", "pl_videos")
    os.makedirs(videos, exist_ok=True)
    os.makedirs(playlists, exist_ok=True)
    with open(os.path.join(playlists, "list.txt"), "wb"):
        pass
    return videos


def write_list(folder, names):
    with open(os.path.join(folder, "list.txt"), "w", encoding="utf-8", newline="\n") as out:
        out.write("".join(name + "\n" for name in names))


def small(root, count, size, curl_config, base_url, out_dir):
    """COUNT random files of SIZE bytes, and a curl config fetching the run's URLs."""
    videos = pack(root)
    names = ["clip_%05d.mp4" % i for i in range(count)]
    for name in names:
        with open(os.path.join(videos, name), "wb") as out:
            out.write(os.urandom(size))
    write_list(videos, names)
    folder_url = base_url + "/zalvo-full/actualizacion/"
    with open(curl_config, "w", encoding="utf-8") as out:
        out.write('url = "%svideos/list.txt"\noutput = "%s/videos-list.txt"\n' % (folder_url, out_dir))
        for name in names:
            out.write('url = "%svideos/%s"\noutput = "%s/%s"\n' % (folder_url, name, out_dir, name))
        out.write('url = "%spl_videos/list.txt"\noutput = "%s/pl-list.txt"\n' % (folder_url, out_dir))


def resume(root, workdir, count):
    """A list of COUNT names, all of them already present (empty) in WORKDIR/media/videos/."""
    videos = pack(root)
    names = ["clip_%05d.mp4" % i for i in range(count)]
    write_list(videos, names)
    present = os.path.join(workdir, "media", "videos")
    os.makedirs(present, exist_ok=True)
    for name in names:
        with open(os.path.join(present, name), "wb"):
            pass


def playlists(source, media, count, entries):
    """COUNT playlists of ENTRIES entries each (CR LF, #EXTINF lines); every other media
    file is present in MEDIA."""
    os.makedirs(source, exist_ok=True)
    os.makedirs(media, exist_ok=True)
    names = ["clip %04d.mp4" % i for i in range(entries)]
    for i, name in enumerate(names):
        if i % 2 == 0:
            with open(os.path.join(media, name), "wb"):
                pass
    for p in range(count):
        lines = ["#EXTM3U"]
        for k in range(entries):
            name = names[(k + p) % entries]
            lines.append("#EXTINF:3,%s" % name[:-4])
            lines.append("C:\\XXXXXXXXX\\media\\videos\\%s" % name)
        with open(os.path.join(source, "Lista %03d.m3u" % p), "wb") as out:
            out.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))


def main(argv):
    if len(argv) == 8 and argv[1] == "small":
        small(argv[2], int(argv[3]), int(argv[4]), argv[5], argv[6], argv[7])
    elif len(argv) == 5 and argv[1] == "resume":
        resume(argv[2], argv[3], int(argv[4]))
    elif len(argv) == 6 and argv[1] == "playlists":
        playlists(argv[2], argv[3], int(argv[4]), int(argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
