"""Base of the end-to-end tests: the installed program against the local services,
on an X server of its own, observed from outside (request logs, files, pixels).

CTest passes the build and the services' CA and ports (tests/e2e/CMakeLists.txt).
Each test gets a folder of its own holding the services' state, the installation, the
program's TMPDIR, logs and screenshots; it is removed after a pass (unless
ZALVO_E2E_KEEP is set) and kept after a failure.
"""

import os
import shutil
import stat
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import zalvodriver as zd  # noqa: E402

RUN_TIMEOUT = 120
INITIAL_VERSION = "version=20010101"


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run the end-to-end tests through ctest")
    return value


class EndToEndCase(unittest.TestCase):

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix=f"zalvo-e2e-{type(self).__name__}-"))
        self.screenshots = self.dir / "screenshots"
        self.screenshots.mkdir()
        self.programs = []
        self.services = zd.Services(self.dir / "services",
                                    ca_dir=setting("ZALVO_SERVICES_CA_DIR"),
                                    membership_port=setting("ZALVO_MEMBERSHIP_PORT"),
                                    content_port=setting("ZALVO_CONTENT_PORT"))
        self.addCleanup(self.services.stop)
        self.xvfb = zd.Xvfb(self.dir / "xvfb.log")
        self.xvfb.start()
        self.addCleanup(self.xvfb.stop)
        self.installation = zd.Installation.install(setting("ZALVO_BUILD_DIR"),
                                                    self.dir / "install")

    def run(self, result=None):
        result = result or self.defaultTestResult()
        problems = len(result.failures) + len(result.errors)
        super().run(result)
        folder = getattr(self, "dir", None)
        if not folder:
            return result
        if len(result.failures) + len(result.errors) > problems:
            for program in getattr(self, "programs", []):
                print(f"--- end of {program.log_path}\n{program.log_tail()}", file=sys.stderr)
            print(f"Kept {folder} (services logs in {folder}/services/logs)", file=sys.stderr)
        elif os.environ.get("ZALVO_E2E_KEEP"):
            print(f"Kept {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)
        return result

    # --- helpers ------------------------------------------------------------------

    def start_services(self, **options):
        self.services.start(**options)
        self.pack_version = self.services.pack_version()

    def start_program(self):
        """Starts the installed program; stopped (with all it started) at the end."""
        program = zd.Program(self.installation, self.xvfb.display, self.dir / "tmp",
                             self.dir / f"program-{len(self.programs) + 1}.log")
        self.programs.append(program)
        self.addCleanup(program.stop)
        return program.start()

    def screenshot(self, name):
        return self.screenshots / f"{name}.png"

    def wait_runs_finished(self, program, version):
        zd.wait_for(lambda: zd.runs_finished(self.services, self.installation, version, program),
                    RUN_TIMEOUT, f"runs ending with version {version} recorded")

    def complete_installation(self):
        """A first start to the end, from the saved user; leaves the program stopped
        and the request logs empty."""
        self.installation.seed_user("demo", "demo")
        program = self.start_program()
        self.wait_runs_finished(program, self.pack_version)
        program.stop()
        self.services("clear-logs")

    def content_uris(self):
        return [r["uri"] for r in self.services.content_requests()]

    def fetched_uris(self):
        return [r["uri"] for r in self.services.content_requests() if zd.fetched(r)]

    def assert_same_file(self, actual, expected):
        self.assertTrue(actual.is_file(), f"{actual} is missing")
        self.assertEqual(actual.read_bytes(), expected.read_bytes(),
                         f"{actual} differs from {expected}")

    def write_script(self, path, text):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def main():
    unittest.main(verbosity=2)
