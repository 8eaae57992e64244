"""A whole first run of the installed zalvo.exe under Wine, as a Spanish Windows user has
it: the local services on loopback (on Linux), the program in a Wine prefix of its own
with the Spanish code page, sign-in by typing a user name and a password with accents and
"ñ" into the login page ("Recuérdame" ticked), both packs fetched, the playlists prepared
with Windows paths, the version recorded, the player started through PowerShell (both
stand-ins) and a second start that signs in from the saved user without typing.

CTest passes the build, wine64, the Spanish locale, the stand-in program and the
services' CA and ports (tests/CMakeLists.txt). Screenshots go to the test's folder, kept
after a failure or with ZALVO_E2E_KEEP set.
"""

import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import winecase  # noqa: E402
from winecase import setting, zd  # noqa: E402

USER = "José"
PASSWORD = "contraseña ñ"
RUN_TIMEOUT = 240
# The screen, "WIDTHxHEIGHT"; the window takes its size from it.
SCREEN = os.environ.get("ZALVO_WINE_SCREEN", "1920x1080")


def at(window, point):
    """A point of the 880 x 720 window in this window."""
    return winecase.scaled(window, [point])[0]


def along(window, points):
    return winecase.scaled(window, points)


# On a Spanish keyboard an accented vowel is the dead key "´" and then the vowel.
ACCENTED = {"á": "a", "é": "e", "í": "i", "ó": "o", "ú": "u"}


def type_on_spanish_keyboard(window, text):
    """Types text with the keys of a Spanish keyboard. (xdotool would type a character
    that the layout lacks by giving a spare key that character for a moment; Wine keeps
    the key's first meaning, so such characters arrive wrong or not at all.)"""
    run = ""
    for char in text + "\0":
        if char in ACCENTED or char == "\0":
            if run:
                window.type(run)
                run = ""
            if char in ACCENTED:
                zd.xdotool(window.display, "key", "--delay", "60", "dead_acute",
                           ACCENTED[char])
        else:
            run += char


def sign_in(window, user, password, screenshot):
    window.wait_colour(along(window, zd.LOGIN_BUTTON), zd.ACCENT, 60, "login page")
    window.focus()
    window.click(at(window, zd.USER_FIELD))
    type_on_spanish_keyboard(window, user)
    window.click(at(window, zd.PASSWORD_FIELD))
    type_on_spanish_keyboard(window, password)
    time.sleep(1.1)  # the password field shows each typed character for a second
    window.capture(screenshot)
    window.click(at(window, zd.LOGIN_BUTTON_CENTRE))


class FirstRun(zd.FolderCase):

    def setUp(self):
        self.make_folder("zalvo-windows-first-run-")
        self.services = self.local_services()
        # Slowed down, so that the first-run pop-up stays long enough to be seen.
        self.services.start(limit_rate="256k")
        self.services("add-user", USER, PASSWORD)
        self.pack_version = self.services.pack_version()
        # A Spanish Windows: code pages 1252 and 850.
        self.prefix = winecase.WinePrefix(self.dir, {
            "LOCPATH": setting("ZALVO_WINE_LOCALES"),
            "LANG": "es_ES.UTF-8", "LC_ALL": "es_ES.UTF-8"})
        self.addCleanup(self.prefix.stop)
        self.installation = zd.Installation(self.prefix.folder)
        # The stand-ins (tests/common/standinprogram.cpp) record where and how they were
        # started; PowerShell's starts the program named after Start-Process.
        system32 = "C:\\windows\\system32\\WindowsPowerShell\\v1.0\\"
        self.powershell_log = self.stand_in(system32 + "powershell.exe",
                                            ["directory", "arguments", "start-process"])
        # One planted in the installation, which users can write to, must never run: Windows
        # looks for a program named without its folder in the program's folder first.
        self.planted_log = self.stand_in("C:\\Zalvo\\Powershell.exe", ["arguments"])
        self.player_log = self.stand_in("C:\\Zalvo\\smplayer\\smplayer.exe",
                                        ["directory", "arguments",
                                         "wait C:\\Zalvo\\smplayer\\close"])
        self.player_close = self.prefix.folder / "smplayer" / "close"
        self.xvfb = zd.Xvfb(self.dir / "xvfb.log", screen=SCREEN + "x24")
        self.display = self.xvfb.start()
        self.addCleanup(self.xvfb.stop)
        # A Spanish keyboard, with its own key for "ñ".
        subprocess.run(["setxkbmap", "-display", self.display, "es"], check=True, timeout=30)

    def stand_in(self, windows_path, steps):
        """The stand-in program at windows_path (on drive C:) with those steps; a step
        without a file records into runs.log beside it, which is returned."""
        path = self.prefix.drive_c / windows_path[3:].replace("\\", "/")
        shutil.copy(setting("ZALVO_STANDIN"), path)
        log = windows_path[:windows_path.rfind("\\") + 1] + "runs.log"
        path.with_suffix(".standin").write_text("".join(
            f"{step} {log}\n" if step in ("directory", "arguments") else f"{step}\n"
            for step in steps))
        return path.with_name("runs.log")

    def failure_report(self):
        return f"--- support log\n{self.prefix.support_log()}\n" if hasattr(self, "prefix") else ""

    def start(self, number, wrapper=()):
        process = self.prefix.start(self.display, self.dir / f"wine-{number}.log",
                                    wrapper=wrapper)
        self.addCleanup(process.wait, 60)
        self.addCleanup(self.prefix.stop)
        size = winecase.window_size(*map(int, SCREEN.split("x")))
        return process, winecase.wait_window(self.display, process, self.prefix.support_log,
                                             size)

    def wait_runs_finished(self, process):
        def finished():
            if process.poll() is not None:
                raise AssertionError(f"zalvo.exe ended with status {process.returncode}")
            return zd.runs_finished(self.services, self.installation, self.pack_version)
        zd.wait_for(finished, RUN_TIMEOUT, f"runs ending with version {self.pack_version}",
                    interval=0.5)

    def test_first_run_by_typing_then_a_start_from_the_saved_user(self):
        process, window = self.start(1)
        sign_in(window, USER, PASSWORD, self.screenshot("login-typed"))
        # The first-run pop-up, while the initial pack arrives.
        zd.wait_for(lambda: any("/inicial/videos/" in uri for uri in
                                (r["uri"] for r in self.services.content_requests())),
                    60, "the initial pack's first file")
        time.sleep(1)
        window.capture(self.screenshot("first-run"))

        requests = self.services.membership_requests()
        self.assertTrue(requests, "the membership service was never asked")
        query = parse_qs(urlsplit(requests[0]["path"]).query)
        self.assertEqual((query.get("login"), query.get("pass")), ([USER], [PASSWORD]),
                         "the typed user name and password did not reach the service as typed")

        self.wait_runs_finished(process)
        window.wait_colour(along(window, zd.LAUNCHER), zd.ACCENT, 60, "home page",
                           save_to=self.screenshot("home"))
        self.assertEqual(self.services.record(USER)["version"], self.pack_version)
        self.assertEqual(self.installation.data_file.read_text(),
                         zd.encrypt_field(USER) + "\n" + zd.encrypt_field(PASSWORD) + "\n")

        initial = self.services.pack_files("inicial", "videos")
        update = self.services.pack_files("actualizacion", "videos")
        self.assertEqual(sorted(p.name for p in self.installation.videos.iterdir()),
                         sorted({**initial, **update}))
        for name, source in {**initial, **update}.items():
            self.assertEqual((self.installation.videos / name).read_bytes(),
                             source.read_bytes(), name)
        prepared = self.installation.playlists
        self.assertEqual(
            (prepared / "Demo inicial.m3u").read_bytes().decode("utf-8"),
            "#EXTM3U\r\n"
            "#EXTINF:3,Clip 1\r\n"
            "C:\\Zalvo\\media\\videos\\clip 1.mp4\r\n"
            "#EXTINF:3,Canción ñandú\r\n"
            "C:\\Zalvo\\media\\videos\\canción ñandú.mp4\r\n")
        pack_playlists = {**self.services.pack_files("inicial", "pl_videos"),
                          **self.services.pack_files("actualizacion", "pl_videos")}
        self.assertEqual(sorted(p.name for p in prepared.iterdir()), sorted(pack_playlists))
        for name, source in pack_playlists.items():
            self.assertEqual((prepared / name).read_bytes().decode("utf-8"),
                             self.installation.expected_playlist(
                                 source, windows_folder=winecase.WINDOWS_FOLDER), name)
        self.assertFalse(self.installation.temp.exists())

        # The player, started through PowerShell in the installation folder.
        window.click(at(window, zd.LAUNCHER_CENTRE))
        window.wait_colour(along(window, zd.LAUNCHER), zd.GREEN, 60, "green launcher",
                           save_to=self.screenshot("player-running"))
        zd.wait_for(self.player_log.exists, 30, "player start")
        self.assertFalse(self.planted_log.exists(), "the Powershell.exe planted in the "
                         "installation was started")
        # Names are compared as Windows compares them.
        self.assertEqual(self.powershell_log.read_text().lower().splitlines(), [
            "c:\\zalvo", "-command start-process ./smplayer/smplayer.exe -wait -verb runas"])
        self.assertEqual(self.player_log.read_text().splitlines(), ["C:\\Zalvo", ""])
        self.player_close.touch()
        window.wait_colour(along(window, zd.LAUNCHER), zd.ACCENT, 60, "launcher back to its colour")
        self.prefix.stop()
        process.wait(60)
        self.services("clear-logs")

        # The second start signs in from the saved user: nothing typed, nothing fetched.
        process, window = self.start(2)
        window.wait_colour(along(window, zd.LAUNCHER), zd.ACCENT, 120, "home page from the saved user",
                           save_to=self.screenshot("welcome"))
        requests = self.services.membership_requests()
        query = parse_qs(urlsplit(requests[0]["path"]).query)
        self.assertEqual((query.get("login"), query.get("pass")), ([USER], [PASSWORD]))
        self.assertEqual([r["method"] for r in requests], ["GET", "GET"])
        self.assertEqual([r["uri"] for r in self.services.content_requests()],
                         ["/zalvo-full/actualizacion/version.txt"])

    def listing(self):
        return {str(p.relative_to(self.prefix.folder)): p.stat().st_size
                for p in self.prefix.folder.rglob("*") if p.is_file()}

    def test_a_read_only_installation_signs_in_and_says_what_it_cannot_do(self):
        # As under Program Files for a user without the right to write there.
        before = self.listing()
        process, window = self.start("read-only", winecase.read_only(self.prefix.folder))
        window.wait_colour(along(window, zd.LOGIN_BUTTON), zd.ACCENT, 60, "login page")
        # Typed through Windows' own input events, whatever the keyboard layout.
        window.click(at(window, zd.USER_FIELD))
        self.prefix.desktop(self.display, "type", USER)
        window.click(at(window, zd.PASSWORD_FIELD))
        self.prefix.desktop(self.display, "type", PASSWORD)
        time.sleep(1.1)
        window.capture(self.screenshot("login-sent"))
        window.click(at(window, zd.LOGIN_BUTTON_CENTRE))

        window.wait_colour(along(window, zd.LAUNCHER), zd.ACCENT, 120, "home page")
        window.wait_retry_button(120, save_to=self.screenshot("read-only"))
        requests = self.services.membership_requests()
        self.assertTrue(requests, "the membership service was never asked")
        query = parse_qs(urlsplit(requests[0]["path"]).query)
        self.assertEqual((query.get("login"), query.get("pass")), ([USER], [PASSWORD]),
                         "the text sent through SendInput did not reach the service as sent")
        # The version was compared; no file was asked for, as none could be kept.
        self.assertEqual([r["uri"] for r in self.services.content_requests()],
                         ["/zalvo-full/actualizacion/version.txt"])
        self.assertIsNone(process.poll())
        self.assertEqual(self.listing(), before, "something was written in the installation")


if __name__ == "__main__":
    unittest.main(verbosity=2)
