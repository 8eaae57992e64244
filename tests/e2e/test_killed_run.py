#!/usr/bin/python3
"""The program killed (SIGKILL) in the middle of the transfers of the initial run, then
started again: no file under a content name is ever partial, partial files wait in the
hidden ".partial" folder, and the second start completes the installation, fetching only
what is missing (the rest of an interrupted file, never a finished one)."""

import hashlib
import signal

import e2ecase
from e2ecase import zd

PARTIAL = ".partial"


class KilledRun(e2ecase.EndToEndCase):

    def check_no_partial_file(self, pack):
        """Every file under a content name holds the pack's bytes; returns the names."""
        names = {p.name for p in self.installation.videos.iterdir()} - {PARTIAL}
        for name in names:
            self.assertIn(name, pack)
            self.assert_same_file(self.installation.videos / name, pack[name])
        return names

    def partials(self, pack):
        """Sizes of the partial files of the pack's names, which are kept under a digest."""
        folder = self.installation.videos / PARTIAL
        if not folder.is_dir():
            return {}
        names = {hashlib.sha256(name.encode()).hexdigest()[:32]: name for name in pack}
        return {names[p.name]: p.stat().st_size for p in folder.iterdir() if p.name in names}

    def test_kill_during_transfers_then_start_again(self):
        # Slow transfers, so that the kill lands inside them.
        self.start_services(limit_rate="20k")
        pack = {**self.services.pack_files("inicial", "videos"),
                **self.services.pack_files("actualizacion", "videos")}
        self.installation.seed_user("demo", "demo")
        program = self.start_program()
        program.wait_window()

        def one_done_and_another_under_way():
            program.check_running()
            if not self.installation.videos.is_dir():
                return False
            done = self.check_no_partial_file(pack)
            under_way = {name: size for name, size in self.partials(pack).items()
                         if 0 < size <= pack[name].stat().st_size - 4096}
            return done and under_way

        zd.wait_for(one_done_and_another_under_way, e2ecase.RUN_TIMEOUT,
                    "a finished video and another one under way", interval=0.05)
        program.kill(signal.SIGKILL)
        done = self.check_no_partial_file(pack)
        self.assertLess(done, set(self.services.pack_files("inicial", "videos")),
                        "not killed during the initial run")
        interrupted = set(self.partials(pack))
        self.assertTrue(interrupted)
        # nginx saw transfers cut short.
        cut = zd.wait_for(lambda: [r for r in self.services.content_requests()
                                   if r["uri"].endswith(".mp4") and not zd.fetched(r)],
                          30, "an interrupted transfer in the content log")
        self.assertLess(cut[0]["bytes"], int(cut[0]["length"]))
        self.assertEqual(self.services.version_puts(), [])

        self.start_services()  # restarted, at full speed
        self.services("clear-logs")
        program = self.start_program()
        program.wait_window()
        self.wait_runs_finished(program, self.pack_version)

        self.assertEqual(self.check_no_partial_file(pack), set(pack))
        self.assertFalse((self.installation.videos / PARTIAL).exists())
        requests = [r for r in self.services.content_requests() if r["uri"].endswith(".mp4")]
        refetched = {r["uri"].rsplit("/", 1)[1] for r in requests}
        self.assertFalse(done & refetched, "videos finished before the kill were fetched again")
        for r in requests:
            name = r["uri"].rsplit("/", 1)[1]
            self.assertLessEqual(r["bytes"], pack[name].stat().st_size, name)
        self.assertEqual(self.services.record("demo")["version"], self.pack_version)


if __name__ == "__main__":
    e2ecase.main()
