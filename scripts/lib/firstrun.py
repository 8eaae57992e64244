"""The headless part of ./scripts/run: the installed program's first run under Xvfb.

Signs in through the real login page (typing into the fields, clicking the button),
waits until the initial and the update runs are over, opens the player once from the
launcher, saves screenshots and prints a summary. The local services must be running.
"""

import argparse
import os
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
import zalvodriver as zd  # noqa: E402

RUN_TIMEOUT = 300


def note(text):
    print(text, flush=True)


def open_player(window, program, screenshots):
    """Launcher → the player's window and the green button; closing the player brings
    the button back. Returns the screenshots taken."""
    taken = []
    window.click(zd.LAUNCHER_CENTRE)
    window.wait_colour(zd.LAUNCHER, zd.GREEN, 30, "green launcher")
    player = zd.wait_for(program.children, 30, "player process")[0]
    zd.wait_for(lambda: zd.xdotool(window.display, "search", "--onlyvisible", "--pid", player,
                                   check=False).stdout.strip(), 60, "player window")
    time.sleep(1)  # let the player paint its window
    taken.append(screenshots / "5-player.png")
    window.capture(taken[-1])
    os.kill(player, 15)
    window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "launcher back to its colour",
                       save_to=screenshots / "6-player-closed.png")
    taken.append(screenshots / "6-player-closed.png")
    return taken


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--install", required=True)
    parser.add_argument("--services-dir", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--home", required=True, help="HOME of the player it launches")
    args = parser.parse_args()

    installation = zd.Installation(args.install)
    services = zd.Services(args.services_dir)
    version = services.pack_version()
    screenshots = Path(args.screenshots)
    screenshots.mkdir(parents=True, exist_ok=True)
    for old in screenshots.glob("*.png"):
        old.unlink()
    run_dir = Path(args.home).parent
    home = Path(args.home)
    home.mkdir(parents=True, exist_ok=True)

    xvfb = zd.Xvfb(run_dir / "xvfb.log")
    program = None
    try:
        xvfb.start()
        note(f"Xvfb on display {xvfb.display}")
        program = zd.Program(installation, xvfb.display, run_dir / "tmp", run_dir / "program.log",
                             extra_env={"HOME": str(home),
                                        "XDG_CONFIG_HOME": str(home / ".config")})
        program.start()
        window = program.wait_window()
        note(f"Window at {window.x},{window.y}, {window.width} x {window.height}")

        started = time.monotonic()
        zd.sign_in(window, "demo", "demo", screenshot=screenshots / "1-login.png")
        note("Signed in as demo / demo through the login page; waiting for the runs")
        shots = [screenshots / "1-login.png"]
        # Mid-run pictures: once the initial run's first video has landed, and once the
        # initial pack is recorded (the update run starts then).
        moments = [(lambda: (installation.videos / "clip 1.mp4").exists(),
                    screenshots / "2-initial-download.png"),
                   (lambda: "version=20010101" in services.version_puts(),
                    screenshots / "3-update-download.png")]

        def progress():
            if moments and moments[0][0]():
                window.capture(moments[0][1])
                shots.append(moments.pop(0)[1])
            return zd.runs_finished(services, installation, version, program)

        zd.wait_for(progress, RUN_TIMEOUT, "end of the initial and update runs", interval=0.1)
        elapsed = time.monotonic() - started
        # The finished panel replaces the download panel once the update is processed.
        shots.append(screenshots / "4-finished.png")
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "home page", save_to=shots[-1])

        player_note = ""
        try:
            shots += open_player(window, program, screenshots)
            player_note = "the launcher opened SMPlayer and came back when it closed"
        except (TimeoutError, RuntimeError, OSError) as error:
            player_note = f"the player could not be shown: {error}"
    except (TimeoutError, RuntimeError) as error:
        note(f"First run failed: {error}")
        if program:
            note(f"--- end of {program.log_path}\n{program.log_tail()}")
        return 1
    finally:
        if program:
            program.stop()
        xvfb.stop()

    requests = services.content_requests()
    files = [r for r in requests if zd.fetched(r) and not r["uri"].endswith(".txt")]
    videos = [r for r in files if "/videos/" in r["uri"]]
    playlists = sorted(p.name for p in installation.playlists.iterdir())
    record = services.record("demo")

    note(f"\nFirst run finished in {elapsed:.1f} s after sign-in. Screenshots:")
    for shot in shots:
        note(f"  {shot}")
    note("Summary:")
    note(f"  files fetched:      {len(files)} ({len(videos)} videos, "
         f"{len(files) - len(videos)} playlists), {len(requests)} requests in all")
    note(f"  playlists prepared: {len(playlists)} in {installation.playlists}: "
         + ", ".join(playlists))
    note(f"  recorded version:   {record.get('version', 'none')} "
         f"(update pack {version}, user {record.get('login')})")
    note(f"  player:             {player_note}")
    return 0 if str(record.get("version")) == version else 1


if __name__ == "__main__":
    sys.exit(main())
