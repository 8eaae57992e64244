"""Base of the end-to-end tests: the installed program against the local services,
on an X server of its own, observed from outside (request logs, files, pixels).

CTest passes the build and the services' CA and ports (tests/e2e/CMakeLists.txt).
Each test gets a folder of its own holding the services' state, the installation, the
program's TMPDIR, logs and screenshots; it is removed after a pass (unless
ZALVO_E2E_KEEP is set) and kept after a failure.
"""

import stat
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "lib"))
import zalvodriver as zd  # noqa: E402

RUN_TIMEOUT = 120
INITIAL_VERSION = "version=20010101"


setting = zd.setting


class EndToEndCase(zd.FolderCase):

    def setUp(self):
        self.make_folder(f"zalvo-e2e-{type(self).__name__}-")
        self.programs = []
        self.services = self.local_services()
        self.xvfb = zd.Xvfb(self.dir / "xvfb.log")
        self.xvfb.start()
        self.addCleanup(self.xvfb.stop)
        self.installation = zd.Installation.install(setting("ZALVO_BUILD_DIR"),
                                                    self.dir / "install")

    def failure_report(self):
        return "".join(f"--- end of {program.log_path}\n{program.log_tail()}\n"
                       for program in self.programs) + "(services logs in services/logs) "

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
