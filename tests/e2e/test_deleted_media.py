#!/usr/bin/python3
"""Media deleted after a complete installation: the next start finds the files the record
lists missing, fetches them again (and nothing else) and records the content anew, instead
of greeting the user as up to date."""

from urllib.parse import unquote

import e2ecase
from e2ecase import zd


class DeletedMedia(e2ecase.EndToEndCase):

    def test_deleted_videos_are_fetched_again(self):
        self.start_services()
        self.complete_installation()
        record = self.installation.path / "data" / "contentFiles.txt"
        listed = record.read_text(encoding="utf-8")
        videos = sorted(p.name for p in self.installation.videos.iterdir() if p.is_file())
        self.assertTrue(videos)
        for name in videos:
            self.assertIn(f" ./media/videos/{name}\n", listed)
            (self.installation.videos / name).unlink()

        # Replaced whole when recorded: a new file, whatever its text (two runs within one
        # second write the same date).
        recorded_before = record.stat().st_ino
        program = self.start_program()
        window = program.wait_window()
        zd.wait_for(lambda: record.stat().st_ino != recorded_before
                    and not self.installation.temp.exists(),
                    e2ecase.RUN_TIMEOUT, "the content recorded again")
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "home page",
                           save_to=self.screenshot("finished"))

        fetched = sorted(unquote(uri.rsplit("/", 1)[1]) for uri in self.fetched_uris()
                         if "/videos/" in uri and not uri.endswith("list.txt"))
        self.assertEqual(fetched, videos)
        self.assertEqual(sorted(p.name for p in self.installation.videos.iterdir()
                                if p.is_file()), videos)
        self.assertEqual(self.services.version_puts(), [])
        self.assertEqual(self.installation.content_record.read_text(), self.pack_version + "\n")


if __name__ == "__main__":
    e2ecase.main()
