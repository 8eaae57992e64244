#!/usr/bin/python3
"""A newer update pack on the server: the next start fetches that update only, prepares
its playlists and records its version."""

import e2ecase
from e2ecase import zd


class NewerUpdate(e2ecase.EndToEndCase):

    def test_only_the_newer_update_is_fetched(self):
        self.start_services()
        self.complete_installation()
        newer = self.services("bump-update").strip()
        self.assertGreater(int(newer), int(self.pack_version))
        present = {p.name for p in self.installation.videos.iterdir()}

        program = self.start_program()
        window = program.wait_window()
        self.wait_runs_finished(program, newer)
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "home page",
                           save_to=self.screenshot("finished"))

        uris = self.content_uris()
        self.assertTrue(all(uri.startswith("/zalvo-full/actualizacion/") for uri in uris), uris)
        new_video = f"novedad {newer}.mp4"
        videos = [uri.rsplit("/", 1)[1] for uri in self.fetched_uris()
                  if "/videos/" in uri and not uri.endswith("list.txt")]
        self.assertEqual(videos, [new_video])
        self.assert_same_file(self.installation.videos / new_video,
                              self.services.pack_files("actualizacion", "videos")[new_video])
        self.assertEqual({p.name for p in self.installation.videos.iterdir()},
                         present | {new_video})

        install = self.installation.path
        self.assertEqual(
            (self.installation.playlists / f"Novedades {newer}.m3u").read_bytes().decode("utf-8"),
            "#EXTM3U\r\n"
            f"#EXTINF:3,Novedad {newer}\r\n"
            f"{install}/media/videos/{new_video}\r\n"
            "#EXTINF:3,Clip 3\r\n"
            f"{install}/media/videos/clip 3.mp4\r\n")
        self.assertFalse(self.installation.temp.exists())
        self.assertEqual(self.services.version_puts(), [f"version={newer}"])
        self.assertEqual(self.services.record("demo")["version"], newer)


if __name__ == "__main__":
    e2ecase.main()
