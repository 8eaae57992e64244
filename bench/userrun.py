#!/usr/bin/python3
"""What a user runs, timed: the installed program with its window (Xvfb) on the local
services, against the download tools a user would pick instead.

  pack   a first start on a realistic pack (both packs: videos and clips), from the first
         content request to the local content record, against curl --parallel, aria2c
         and wget2 fetching the same files (to their exit, and to exit plus sync -f of
         their folder); on loopback and with a delay added to every round trip.
  large  one 1 GiB video: from its request to the file in place, against curl -o, with
         the processor time of the program's threads during the download.

Called by bench/run.sh, which builds the program against these services' addresses and
CA; every run writes one KEY=VALUE file into --results (the script's convention), named
ROW-WHO-ROUND.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scripts" / "lib"))
import zalvodriver as zd  # noqa: E402

PLAYLIST_PLACEHOLDER = zd.PLACEHOLDER
RENDER_THREADS = ("llvmpipe", "QSGRenderThread")
CLOCK_TICK = os.sysconf("SC_CLK_TCK")
RUN_TIMEOUT = 600


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_folder(root, files, playlists=()):
    """One pack folder pair: videos/ with FILES ({name: size or source path}) and
    pl_videos/ with PLAYLISTS ({name: [video names]}), each with its list.txt."""
    videos, lists = root / "videos", root / "pl_videos"
    videos.mkdir(parents=True)
    lists.mkdir()
    for name, what in files.items():
        if isinstance(what, int):
            write(videos / name, os.urandom(what))
        else:
            os.symlink(what, videos / name)
    for name, entries in playlists:
        lines = ["#EXTM3U"] + [f"{PLAYLIST_PLACEHOLDER}\\media\\videos\\{e}" for e in entries]
        write(lists / name, "".join(line + "\r\n" for line in lines).encode())
    write(videos / "list.txt", "".join(n + "\n" for n in files).encode())
    write(lists / "list.txt", "".join(n + "\n" for n, _ in playlists).encode())


def make_pack(root, version, initial, update, playlists=((), ())):
    if root.exists():
        shutil.rmtree(root)
    make_folder(root / "inicial", initial, playlists[0])
    make_folder(root / "actualizacion", update, playlists[1])
    write(root / "actualizacion" / "version.txt", f"{version}\n".encode())


def pack_urls(root, base):
    """Every address a first start fetches, as (url, relative path)."""
    found = [("actualizacion/version.txt")]
    for part in ("inicial", "actualizacion"):
        for folder in ("videos", "pl_videos"):
            found.append(f"{part}/{folder}/list.txt")
            names = (root / part / folder / "list.txt").read_text().split()
            found += [f"{part}/{folder}/{name}" for name in names]
    return [(f"{base}/zalvo-full/{path}", path) for path in found]


def select_pack(www, root):
    """Points the content server's pack at ROOT (nginx follows the link)."""
    link = www / "zalvo-full"
    if link.is_dir() and not link.is_symlink():
        shutil.rmtree(link)
    staged = www / ".zalvo-full.new"
    staged.unlink(missing_ok=True)
    os.symlink(root, staged)
    os.replace(staged, link)


def threads_cpu(pid):
    """{(tid, name): processor seconds} of every thread of PID."""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        found[(task.name, name)] = (int(fields[11]) + int(fields[12])) / CLOCK_TICK
    return found


def spent(before, after, pick):
    return sum(v - before.get(k, 0) for k, v in after.items() if pick(k[1]))


def timed(command, **kwargs):
    """(wall seconds, processor seconds) of COMMAND, which must succeed."""
    t0 = time.time()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, **kwargs)
    errors = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.time() - t0
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} ended with status {process.returncode}: "
                           f"{errors.decode(errors='replace')[-500:]}")
    return wall, usage.ru_utime + usage.ru_stime


def save(results, name, **values):
    with open(results / name, "w") as f:
        for key, value in values.items():
            f.write(f"{key}={value:.3f}\n" if isinstance(value, float) else f"{key}={value}\n")


class Bench:

    def __init__(self, args):
        self.args = args
        self.state = Path(args.state)
        self.results = Path(args.results)
        self.ca = Path(args.ca_dir) / "ca.pem"
        self.direct = zd.Services(self.state / "services", args.ca_dir,
                                  args.membership_port, args.content_port)
        self.behind = zd.Services(self.state / "services", args.ca_dir,
                                  args.membership_port, args.backend_port)
        self.www = self.direct.pack.parent
        self.out = self.state / "out"
        self.xvfb = zd.Xvfb(self.state / "xvfb.log")
        self.proxy = None

    # --- setting up ----------------------------------------------------------------

    def prepare(self):
        self.direct("setup")
        a = self.args
        packs = self.state / "packs"
        self.version = "20261201"
        half_videos = a.videos // 2
        half_clips = a.clips // 2
        initial = {f"video_{i:02}.mp4": a.video_size for i in range(1, half_videos + 1)}
        initial.update({f"clip_{i:03}.mp4": a.clip_size for i in range(1, half_clips + 1)})
        update = {f"video_{i:02}.mp4": a.video_size for i in range(half_videos + 1, a.videos + 1)}
        update.update({f"clip_{i:03}.mp4": a.clip_size for i in range(half_clips + 1, a.clips + 1)})
        playlists = ([("sesion_inicial.m3u", list(initial))],
                     [("novedades.m3u", list(update) + list(initial)[:10])])
        self.pack = packs / "pack"
        make_pack(self.pack, self.version, initial, update, playlists)
        self.large = packs / "large"
        make_pack(self.large, self.version, {"big.mp4": os.path.realpath(a.large_file)}, {})
        self.large_size = os.path.getsize(a.large_file)
        self.template = zd.Installation.install(a.build, self.state / "template").path
        os.sync()
        self.xvfb.start()

    def stop(self):
        self.stop_proxy()
        for services in (self.direct, self.behind):
            try:
                services.stop()
            except Exception as error:  # a clean-up: report, go on
                print(f"userrun: stopping the services: {error}", file=sys.stderr)
        self.xvfb.stop()

    def serve(self, delayed):
        """The services on the program's addresses; with DELAYED the content server sits
        behind the proxy that adds the round-trip delay."""
        self.stop_proxy()
        if not delayed:
            self.direct.start()
            return
        self.behind.start()
        ready = self.state / "proxy.port"
        ready.unlink(missing_ok=True)
        self.proxy = subprocess.Popen(
            [self.args.proxy, "--listen", str(self.args.content_port), "--target",
             str(self.args.backend_port), "--rtt-ms", str(self.args.rtt_ms), "--lifetime", "3600",
             "--ready-file", str(ready)], stdout=subprocess.DEVNULL)
        zd.wait_for(ready.exists, 10, "the proxy", interval=0.05)

    def stop_proxy(self):
        if self.proxy:
            self.proxy.terminate()
            self.proxy.wait(10)
            self.proxy = None

    # --- the program ---------------------------------------------------------------

    def installation(self):
        folder = self.state / "install"
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.template, folder, symlinks=True)
        installation = zd.Installation(folder)
        installation.seed_user("demo", "demo")
        self.direct("reset-records")
        self.direct("clear-logs")
        return installation

    def start_program(self, installation):
        program = zd.Program(installation, self.xvfb.display, self.state / "tmp",
                             self.state / "program.log")
        return program.start()

    def request_start(self, predicate):
        """When the first content request matching PREDICATE began (wall clock)."""
        starts = [r["msec"] - r["rt"] for r in self.direct.content_requests() if predicate(r["uri"])]
        if not starts:
            raise RuntimeError("the content server logged no such request")
        return min(starts)

    def program_pack(self):
        installation = self.installation()
        program = self.start_program(installation)
        record = installation.content_record
        expected = f"{self.version}\n"

        def recorded():
            program.check_running()
            try:
                return record.read_text() == expected
            except OSError:
                return False
        try:
            zd.wait_for(recorded, RUN_TIMEOUT, "the content record", interval=0.01)
            end = record.stat().st_mtime_ns / 1e9
        finally:
            program.stop()
        start = self.request_start(lambda uri: True)
        shutil.rmtree(installation.path)
        return end - start

    def program_large(self):
        installation = self.installation()
        program = self.start_program(installation)
        partial = installation.videos / ".partial"
        target = installation.videos / "big.mp4"
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not (partial.is_dir() and any(partial.iterdir())):
                program.check_running()
                if time.monotonic() > deadline:
                    raise RuntimeError("the download did not start")
                time.sleep(0.002)
            before = threads_cpu(program.pid)
            while not target.exists():
                if time.monotonic() > deadline:
                    raise RuntimeError("the download did not end")
                time.sleep(0.002)
            after = threads_cpu(program.pid)
            end = time.time()
        finally:
            program.stop()
        if target.stat().st_size != self.large_size:
            raise RuntimeError("the program's file has the wrong size")
        start = self.request_start(lambda uri: uri.endswith("/big.mp4"))
        shutil.rmtree(installation.path)
        used = {k: after[k] - before.get(k, 0) for k in after}
        threads = " ".join(f"{name}:{used[(tid, name)]:.2f}"
                           for tid, name in sorted(used, key=used.get, reverse=True)
                           if used[(tid, name)] > 0)
        return dict(wall=(end - start) * 1000,
                    render_cpu=spent(before, after, lambda n: n.startswith(RENDER_THREADS)),
                    cpu=spent(before, after, lambda n: True),
                    threads=threads)

    # --- the peers -----------------------------------------------------------------

    def peer_command(self, who, base, folder):
        urls = pack_urls(self.pack, base)
        listing = self.state / f"{who}.urls"
        ca = str(self.ca)
        if who == "curl":
            listing.write_text("".join(f'url = "{u}"\noutput = "{folder}/{p}"\n' for u, p in urls))
            return ["curl", "-sS", "--no-progress-meter", "--fail", "--http2", "--parallel", "--parallel-max", "4",
                    "--create-dirs", "--cacert", ca, "-K", str(listing)]
        if who == "aria2":
            listing.write_text("".join(f"{u}\n  dir={folder}/{os.path.dirname(p)}\n"
                                       f"  out={os.path.basename(p)}\n" for u, p in urls))
            return ["aria2c", "-q", "-j4", f"--ca-certificate={ca}", "--allow-overwrite=true",
                    "--auto-file-renaming=false", "-i", str(listing)]
        listing.write_text("".join(f"{u}\n" for u, _ in urls))
        return ["wget2", "-q", "--max-threads=4", "--http2", f"--ca-certificate={ca}",
                "--no-robots", "-x", "-nH", "--cut-dirs=1", "-P", str(folder), "-i", str(listing)]

    def peer_pack(self, who, base):
        folder = self.out / who
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        command = self.peer_command(who, base, folder)
        t0 = time.time()
        wall, _ = timed(command)
        subprocess.run(["sync", "-f", str(folder)], check=True)
        durable = time.time() - t0
        fetched = sum(1 for p in folder.rglob("*") if p.is_file())
        if fetched != len(pack_urls(self.pack, base)):
            raise RuntimeError(f"{who} fetched {fetched} files")
        shutil.rmtree(folder)
        return wall, durable

    # --- rows ----------------------------------------------------------------------

    def settle(self):
        """Written data of the previous run on disk before the next one starts."""
        os.sync()
        time.sleep(0.2)

    def pack_rows(self, row, delayed):
        select_pack(self.www, self.pack)
        self.serve(delayed)
        base = f"https://127.0.0.1:{self.args.content_port}"
        who = ["prog", "curl", "aria2", "wget2"]
        for i in range(1, self.args.runs + 1):
            for name in who[i % 4:] + who[:i % 4]:
                self.settle()
                if name == "prog":
                    save(self.results, f"{row}-prog-{i}", wall=self.program_pack() * 1000)
                else:
                    wall, durable = self.peer_pack(name, base)
                    save(self.results, f"{row}-{name}-{i}", wall=wall * 1000,
                         durable=durable * 1000)
            print(f"userrun: {row} round {i} done", file=sys.stderr)

    def large_rows(self):
        select_pack(self.www, self.large)
        self.serve(False)
        url = f"https://127.0.0.1:{self.args.content_port}/zalvo-full/inicial/videos/big.mp4"
        target = self.out / "big.mp4"
        self.out.mkdir(parents=True, exist_ok=True)
        for i in range(1, self.args.runs + 1):
            for name in (("curl", "prog") if i % 2 else ("prog", "curl")):
                self.settle()
                if name == "prog":
                    save(self.results, f"window-prog-{i}", **self.program_large())
                else:
                    wall, cpu = timed(["curl", "-sS", "--fail", "--cacert", str(self.ca),
                                       "-o", str(target), url])
                    if target.stat().st_size != self.large_size:
                        raise RuntimeError("curl's file has the wrong size")
                    target.unlink()
                    save(self.results, f"window-curl-{i}", wall=wall * 1000, cpu=cpu)
            print(f"userrun: 1 GiB round {i} done", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="build folder to install from")
    parser.add_argument("--state", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--membership-port", type=int, required=True)
    parser.add_argument("--content-port", type=int, required=True)
    parser.add_argument("--backend-port", type=int, required=True)
    parser.add_argument("--proxy", required=True)
    parser.add_argument("--large-file", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rtt-ms", type=int, default=20)
    parser.add_argument("--videos", type=int, default=12)
    parser.add_argument("--video-size", type=int, default=40 * 1024 * 1024)
    parser.add_argument("--clips", type=int, default=300)
    parser.add_argument("--clip-size", type=int, default=32 * 1024)
    parser.add_argument("--rows", default="pack,delayed,large")
    args = parser.parse_args()
    Path(args.results).mkdir(parents=True, exist_ok=True)
    bench = Bench(args)
    try:
        bench.prepare()
        rows = args.rows.split(",")
        if "large" in rows:
            bench.large_rows()
        if "pack" in rows:
            bench.pack_rows("pack", False)
        if "delayed" in rows:
            bench.pack_rows("delayed", True)
    finally:
        bench.stop()


if __name__ == "__main__":
    main()
