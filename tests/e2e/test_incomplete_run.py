#!/usr/bin/python3
"""A file of the initial pack that the server does not have: the window says the update is
incomplete, no version is recorded, and "Reintentar" fetches what is missing once the
server has it, then records the version."""

import e2ecase
from e2ecase import zd


class IncompleteRun(e2ecase.EndToEndCase):

    def test_incomplete_run_then_retry(self):
        self.start_services()
        missing = self.services.pack_files("inicial", "videos")["clip 2.mp4"]
        aside = self.dir / "clip 2.mp4"
        missing.rename(aside)
        self.installation.seed_user("demo", "demo")
        program = self.start_program()
        window = program.wait_window()

        # The retry button shows once both runs and their clean-up are over.
        retry = window.wait_retry_button(e2ecase.RUN_TIMEOUT,
                                         save_to=self.screenshot("incomplete"))
        program.check_running()
        self.assertEqual(self.services.version_puts(), [])
        self.assertNotIn("version", self.services.record("demo"))
        self.assertFalse((self.installation.videos / "clip 2.mp4").exists())
        self.assertFalse(self.installation.content_record.exists())
        self.assertFalse(self.installation.temp.exists())
        # The rest arrived and the player is usable meanwhile.
        self.assertTrue((self.installation.videos / "clip 1.mp4").is_file())
        self.assertTrue(window.shows(window.capture(), zd.LAUNCHER, zd.ACCENT))

        aside.rename(missing)
        self.services("clear-logs")
        window.click(retry)
        self.wait_runs_finished(program, self.pack_version)
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "home page",
                           save_to=self.screenshot("completed"))
        self.assertIsNone(window.retry_button(window.capture()))

        self.assert_same_file(self.installation.videos / "clip 2.mp4", missing)
        self.assertEqual(self.services.version_puts(),
                         [e2ecase.INITIAL_VERSION, f"version={self.pack_version}"])
        self.assertEqual(self.installation.content_record.read_text(), self.pack_version + "\n")
        # Only what was missing was fetched again.
        videos = [uri.rsplit("/", 1)[1] for uri in self.fetched_uris()
                  if "/videos/" in uri and not uri.endswith("list.txt")]
        self.assertEqual(videos, ["clip 2.mp4"])


if __name__ == "__main__":
    e2ecase.main()
