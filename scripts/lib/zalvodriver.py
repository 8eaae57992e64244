"""Drives the installed program from outside, the way a user meets it: an X server of
its own, the local services, an installation folder, the window's pixels and xdotool
input. Shared by ./scripts/run (the headless first run) and the end-to-end tests.

Standard library only; needs Xvfb, xdotool, ImageMagick, openssl and cmake.
"""

import hashlib
import json
import os
import select
import shlex
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SERVICES_SCRIPT = REPO / "scripts" / "services"

SCREEN = "1920x1080x24"
WINDOW_SIZE = (880, 720)
# The window centres itself on the screen once it has its size; until then it may
# show at another place.
WINDOW_POSITION = (520, 180)

ACCENT = (0xFF, 0x3F, 0x1F)
GREEN = (0x22, 0x99, 0x54)
NOTICE_RED = (0xBB, 0x44, 0x44)

# Points inside the 880 x 720 window (see docs/screenshots).
USER_FIELD = (440, 307)
PASSWORD_FIELD = (400, 360)          # left of the eye button
LOGIN_BUTTON = [(330, 503), (550, 503)]  # both ends, clear of the caption
LOGIN_BUTTON_CENTRE = (440, 503)
LAUNCHER = [(192, 507), (328, 507)]  # both ends of the launcher, clear of the caption
LAUNCHER_CENTRE = (260, 507)
# "Reintentar" on the home page: the x of both ends, and the rows it may take, since it
# sits lower when the panel's text takes more lines.
RETRY_BUTTON_ENDS = (382, 498)
RETRY_BUTTON_ROWS = range(150, 330)
MESSAGE_BAR = [(20, 670), (860, 710)]  # bottom 60 pixels, clear of the centred text

# The saved user file's cipher: AES-256-CFB (16-byte feedback), PKCS#7 padding.
USER_FILE_KEY = hashlib.sha256(b"480316259074").hexdigest()
USER_FILE_IV = "7a1fc4095eb2338de640912cd76805bb"

PLACEHOLDER = "C:\\XXXXXXXXX"


def wait_for(predicate, timeout, what, interval=0.2):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {what} within {timeout:g} s")
        time.sleep(interval)


def close_colour(actual, expected, tolerance=10):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


# --- X server -------------------------------------------------------------------------

class Xvfb:
    """An X server on a free display; Xvfb picks the number itself (-displayfd), so
    several can start at once without racing for a display."""

    def __init__(self, log_path, screen=SCREEN, extra_args=()):
        self.log_path = Path(log_path)
        self.screen = screen
        self.extra_args = list(extra_args)  # e.g. "-extension", "GLX": no OpenGL
        self.process = None
        self.display = None

    def start(self, timeout=20):
        read_fd, write_fd = os.pipe()
        try:
            with open(self.log_path, "ab") as log:
                self.process = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                     "-dpi", "96", "-nolisten", "tcp", "-noreset", *self.extra_args],
                    pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                    start_new_session=True)
            os.close(write_fd)
            write_fd = None
            answer = b""
            deadline = time.monotonic() + timeout
            while not answer.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                ready = select.select([read_fd], [], [], max(remaining, 0))[0]
                chunk = os.read(read_fd, 32) if ready else b""
                if not chunk:
                    self.stop()
                    raise RuntimeError(f"Xvfb did not start (see {self.log_path})")
                answer += chunk
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)
        self.display = ":" + answer.decode().strip()
        return self.display

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Frame:
    """One screenshot of the whole screen, as RGB pixels."""

    def __init__(self, ppm):
        # Binary PPM: "P6" width height maxval, each followed by one white space.
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos)
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[pos + 1:]
        self.ppm = ppm

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])

    def save(self, path):
        subprocess.run(["convert", "ppm:-", str(path)], input=self.ppm, check=True, timeout=60)


def capture(display, save_to=None):
    # import ignores its -display option: the display goes in the environment.
    ppm = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"],
                         env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=True, timeout=60).stdout
    frame = Frame(ppm)
    if save_to:
        frame.save(save_to)
    return frame


def xdotool(display, *args, timeout=20, check=True):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", *map(str, args)], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout, check=check)


class Window:
    """The program's window; points are relative to its top-left corner."""

    def __init__(self, display, wid, x, y, width, height):
        self.display, self.wid = display, wid
        self.x, self.y, self.width, self.height = x, y, width, height

    def screen_point(self, point):
        return self.x + point[0], self.y + point[1]

    def colour(self, frame, point):
        return frame.pixel(*self.screen_point(point))

    def shows(self, frame, points, colour, tolerance=10):
        return all(close_colour(self.colour(frame, p), colour, tolerance) for p in points)

    def capture(self, save_to=None):
        return capture(self.display, save_to)

    def wait_colour(self, points, colour, timeout, what, save_to=None):
        """Polls screenshots until every point shows colour; returns that frame."""
        def check():
            frame = self.capture()
            return frame if self.shows(frame, points, colour) else None
        frame = wait_for(check, timeout, what, interval=0.1)
        if save_to:
            frame.save(save_to)
        return frame

    def retry_button(self, frame):
        """The centre of "Reintentar" when the window shows it, else None."""
        rows = [y for y in RETRY_BUTTON_ROWS
                if self.shows(frame, [(x, y) for x in RETRY_BUTTON_ENDS], ACCENT)]
        return (sum(RETRY_BUTTON_ENDS) // 2, (rows[0] + rows[-1]) // 2) if rows else None

    def wait_retry_button(self, timeout, save_to=None):
        """Polls screenshots until "Reintentar" shows; returns its centre."""
        def check():
            frame = self.capture()
            centre = self.retry_button(frame)
            if centre and save_to:
                frame.save(save_to)
            return centre
        return wait_for(check, timeout, "Reintentar", interval=0.1)

    def click(self, point):
        x, y = self.screen_point(point)
        # One command: the server handles the move before the click. (--sync would wait
        # for ever when the pointer is already there.)
        xdotool(self.display, "mousemove", x, y, "click", "1")

    def focus(self):
        xdotool(self.display, "windowfocus", "--sync", self.wid, timeout=10)

    def type(self, text):
        xdotool(self.display, "type", "--delay", "60", "--", text)


# --- local services -------------------------------------------------------------------

class Services:
    """scripts/services on one state folder, with its environment pinned."""

    def __init__(self, state_dir=None, ca_dir=None, membership_port=None, content_port=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ZALVO_SERVICES", "ZALVO_MEMBERSHIP", "ZALVO_CONTENT"))}
        if state_dir:
            env["ZALVO_SERVICES_DIR"] = str(state_dir)
        if ca_dir:
            env["ZALVO_SERVICES_CA_DIR"] = str(ca_dir)
        if membership_port:
            env["ZALVO_MEMBERSHIP_PORT"] = str(membership_port)
        if content_port:
            env["ZALVO_CONTENT_PORT"] = str(content_port)
        self.env = env
        self.paths = {}
        for line in self("env").splitlines():
            name, _, value = line.partition("=")
            self.paths[name] = shlex.split(value)[0] if value else ""
        self.pack = Path(self.paths["ZALVO_PACK_DIR"])

    def __call__(self, *args, timeout=300, **extra_env):
        env = dict(self.env, **{k: str(v) for k, v in extra_env.items()})
        result = subprocess.run([str(SERVICES_SCRIPT), *args], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError(f"scripts/services {' '.join(args)} failed:\n{result.stderr}")
        return result.stdout

    def start(self, untrusted=False, limit_rate=None):
        extra = {}
        if untrusted:
            extra["ZALVO_MEMBERSHIP_UNTRUSTED"] = "1"
        if limit_rate:
            extra["ZALVO_CONTENT_LIMIT_RATE"] = limit_rate
        self("start", **extra)

    def stop(self):
        self("stop")

    def pack_version(self):
        return self("pack-version").strip()

    def record(self, login="demo"):
        return json.loads(self("get-record", login))

    @staticmethod
    def _json_lines(path):
        try:
            with open(path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def membership_requests(self):
        return self._json_lines(self.paths["ZALVO_MEMBERSHIP_REQUEST_LOG"])

    def content_requests(self):
        return self._json_lines(self.paths["ZALVO_CONTENT_ACCESS_LOG"])

    def version_puts(self):
        return [r["body"] for r in self.membership_requests() if r["method"] == "PUT"]

    def pack_files(self, part, folder):
        """{name: path} of one pack folder's content files, list.txt aside."""
        root = self.pack / part / folder
        return {p.name: p for p in sorted(root.iterdir()) if p.name != "list.txt"}

    def logs_dir(self):
        return Path(self.paths["ZALVO_MEMBERSHIP_REQUEST_LOG"]).parent


def fetched(request):
    """A content request whose whole answer was sent: a file, or the rest of one (206)."""
    return request["status"] in (200, 206) and request["completion"] == "OK"


# --- installation ---------------------------------------------------------------------

class Installation:
    """The program's own folder: the executable, its data, media and the player."""

    def __init__(self, path):
        self.path = Path(os.path.realpath(path))
        self.data_file = self.path / "data" / "userData.dat"
        self.content_record = self.path / "data" / "contentVersion.txt"
        self.videos = self.path / "media" / "videos"
        self.temp = self.path / "temp"
        self.player = self.path / "smplayer" / "smplayer"
        self.playlists = self.path / "smplayer" / "Playlists"

    @classmethod
    def install(cls, build_dir, path):
        subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(path)],
                       stdout=subprocess.DEVNULL, check=True, timeout=120)
        return cls(path)

    def seed_user(self, user, password):
        self.data_file.parent.mkdir(parents=True, exist_ok=True)
        self.data_file.write_text(encrypt_field(user) + "\n" + encrypt_field(password) + "\n")

    def expected_playlist(self, pack_playlist, windows_folder=None):
        """A pack playlist as prepared for this installation: each entry points into
        ./media/videos/ here and is kept only when that file is present, together with
        the "#EXTINF:" title before it; other directives stay as they are. With
        windows_folder (the installation as a Windows program sees it, "C:\\Zalvo") the
        entries are that Windows path, backslashes kept."""
        lines, title = [], []
        for line in pack_playlist.read_bytes().decode("utf-8").split("\r\n")[:-1]:
            if line.startswith("#EXTINF"):
                title = [line]
                continue
            if line.startswith("#") or ":" not in line:
                lines += title + [line]
                title = []
                continue
            target = str(self.path) + line[len(PLACEHOLDER):].replace("\\", "/")
            if line.startswith(PLACEHOLDER) and os.path.isfile(target):
                lines += title + [windows_folder + line[len(PLACEHOLDER):] if windows_folder
                                  else target]
            title = []
        lines += title
        return "".join(line + "\r\n" for line in lines)


def encrypt_field(text):
    data = text.encode("utf-8")
    pad = 16 - len(data) % 16
    data += bytes([pad]) * pad
    out = subprocess.run(["openssl", "enc", "-aes-256-cfb", "-K", USER_FILE_KEY, "-iv",
                          USER_FILE_IV, "-nopad"], input=data, stdout=subprocess.PIPE,
                         check=True, timeout=30).stdout
    return out.hex()


# --- the program ----------------------------------------------------------------------

def remove_ipc_keys(folder):
    """Removes the System V objects of the single-instance guard keyed on files in
    folder: a program that was killed leaves them behind."""
    for path in Path(folder).glob("qipc_*"):
        try:
            st = path.stat()
        except OSError:
            continue
        key = (st.st_ino & 0xFFFF) | ((st.st_dev & 0xFF) << 16) | (ord("Q") << 24)
        kind = "-M" if path.name.startswith("qipc_sharedmemory_") else "-S"
        subprocess.run(["ipcrm", kind, hex(key)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


class Program:
    """One run of the installed program on a display, in a session of its own (the
    player it launches belongs to that session too)."""

    def __init__(self, installation, display, tmpdir, log_path, extra_env=None):
        self.installation = installation
        self.display = display
        self.tmpdir = Path(tmpdir)
        self.log_path = Path(log_path)
        self.extra_env = extra_env or {}
        self.process = None

    def start(self):
        self.tmpdir.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, DISPLAY=self.display, TMPDIR=str(self.tmpdir),
                   QT_QPA_PLATFORM="xcb", **self.extra_env)
        env.pop("WAYLAND_DISPLAY", None)
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                [str(self.installation.path / "zalvo")], cwd=self.installation.path, env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def check_running(self):
        if not self.running():
            raise RuntimeError(f"the program ended with status {self.process.returncode}"
                               f" (log: {self.log_path})")

    def wait_window(self, timeout=60):
        """The program's visible window once it has its final size and place."""
        def find():
            self.check_running()
            found = xdotool(self.display, "search", "--onlyvisible", "--pid", self.pid,
                            check=False)
            for wid in found.stdout.split():
                geometry = xdotool(self.display, "getwindowgeometry", "--shell", wid,
                                   check=False).stdout
                values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                size = (int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0)))
                place = (int(values.get("X", -1)), int(values.get("Y", -1)))
                if size == WINDOW_SIZE and place == WINDOW_POSITION:
                    return Window(self.display, wid, *place, *size)
            return None
        return wait_for(find, timeout, "program window", interval=0.3)

    def children(self):
        """Pids of the program's direct child processes."""
        pids = []
        for stat in Path("/proc").glob("[0-9]*/stat"):
            try:
                fields = stat.read_text().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if fields[1] == str(self.pid) and fields[0] != "Z":
                pids.append(int(stat.parent.name))
        return pids

    def kill(self, sig=signal.SIGKILL):
        """Sends sig to the program alone and waits for its end."""
        self.process.send_signal(sig)
        self.process.wait(30)

    def stop(self):
        """Ends the program and everything it started; safe to repeat."""
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            pass
        remove_ipc_keys(self.tmpdir)

    def log_tail(self, lines=40):
        try:
            return "\n".join(self.log_path.read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""


# --- whole runs -----------------------------------------------------------------------

def sign_in(window, user, password, screenshot=None):
    """Types into the login page's fields and clicks its button."""
    window.wait_colour(LOGIN_BUTTON, ACCENT, 60, "login page")
    window.focus()
    window.click(USER_FIELD)
    window.type(user)
    window.click(PASSWORD_FIELD)
    window.type(password)
    if screenshot:
        time.sleep(1.1)  # the password field shows each typed character for a second
        window.capture(screenshot)
    window.click(LOGIN_BUTTON_CENTRE)


def runs_finished(services, installation, version, program=None):
    """Both runs are over: the update pack's version is recorded and the staging
    folder is gone."""
    if program:
        program.check_running()
    return f"version={version}" in services.version_puts() and not installation.temp.exists()


# --- tests ----------------------------------------------------------------------------

def setting(name):
    """What CTest passes a test in its environment."""
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run this test through ctest")
    return value


class FolderCase(unittest.TestCase):
    """A test with a folder of its own (self.dir, made by make_folder), removed after a pass
    unless ZALVO_E2E_KEEP is set and kept after a failure, when failure_report() is printed
    with it."""

    def make_folder(self, prefix):
        self.dir = Path(tempfile.mkdtemp(prefix=prefix))
        self.screenshots = self.dir / "screenshots"
        self.screenshots.mkdir()

    def screenshot(self, name):
        return self.screenshots / f"{name}.png"

    def local_services(self):
        """The local services on the ports CTest gives, their state in this folder; stopped
        at the end."""
        services = Services(self.dir / "services", ca_dir=setting("ZALVO_SERVICES_CA_DIR"),
                            membership_port=setting("ZALVO_MEMBERSHIP_PORT"),
                            content_port=setting("ZALVO_CONTENT_PORT"))
        self.addCleanup(services.stop)
        return services

    def failure_report(self):
        return ""

    def run(self, result=None):
        result = result or self.defaultTestResult()
        problems = len(result.failures) + len(result.errors)
        super().run(result)
        folder = getattr(self, "dir", None)
        if not folder:
            return result
        if len(result.failures) + len(result.errors) > problems:
            print(f"{self.failure_report()}Kept {folder}", file=sys.stderr)
        elif os.environ.get("ZALVO_E2E_KEEP"):
            print(f"Kept {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)
        return result
