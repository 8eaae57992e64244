#!/usr/bin/python3
"""The program killed (SIGKILL) in the middle of a transfer of the initial run, then
started again: no file under a content name is ever partial, and the second start
completes the installation, fetching only what is missing."""

import signal

import e2ecase
from e2ecase import zd

TEMPORARY = "TEMP.TMP"


class KilledRun(e2ecase.EndToEndCase):

    def check_no_partial_file(self, pack):
        """Every file under a content name holds the pack's bytes; returns the names."""
        names = {p.name for p in self.installation.videos.iterdir()} - {TEMPORARY}
        for name in names:
            self.assertIn(name, pack)
            self.assert_same_file(self.installation.videos / name, pack[name])
        return names

    def test_kill_during_a_transfer_then_start_again(self):
        # Slow transfers, so that the kill lands inside one.
        self.start_services(limit_rate="20k")
        pack = {**self.services.pack_files("inicial", "videos"),
                **self.services.pack_files("actualizacion", "videos")}
        self.installation.seed_user("demo", "demo")
        program = self.start_program()
        program.wait_window()

        temporary = self.installation.videos / TEMPORARY
        order = [name for part in ("inicial", "actualizacion") for name in
                 (self.services.pack / part / "videos" / "list.txt").read_text().splitlines()]

        def one_done_and_next_under_way():
            program.check_running()
            if not self.installation.videos.is_dir():
                return False
            done = self.check_no_partial_file(pack)
            if not done or not temporary.exists():
                return False
            # Well inside the transfer (nginx sends at whole seconds), so that the kill
            # cannot miss it.
            under_way = pack[next(name for name in order if name not in done)]
            return 0 < temporary.stat().st_size <= under_way.stat().st_size - 4096

        zd.wait_for(one_done_and_next_under_way, e2ecase.RUN_TIMEOUT,
                    "a finished video and the next one under way", interval=0.05)
        program.kill(signal.SIGKILL)
        done = self.check_no_partial_file(pack)
        self.assertLess(done, set(self.services.pack_files("inicial", "videos")),
                        "not killed during the initial run")
        self.assertTrue(temporary.exists())
        # nginx saw the transfer cut short.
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
        self.assertFalse(temporary.exists())
        refetched = {uri.rsplit("/", 1)[1] for uri in self.content_uris()}
        self.assertFalse(done & refetched, "videos finished before the kill were fetched again")
        self.assertEqual(self.services.record("demo")["version"], self.pack_version)


if __name__ == "__main__":
    e2ecase.main()
