#!/usr/bin/python3
"""A first start with a saved user, to a complete installation: the initial pack, then
the update pack, both recorded; media identical to the pack; playlists prepared."""

import e2ecase
from e2ecase import zd


class FirstStart(e2ecase.EndToEndCase):

    def test_installation_layout(self):
        folder = self.dir / "install"  # as given to cmake --install
        self.assertTrue((folder / "zalvo").is_file())
        self.assertTrue((folder / "smplayer" / "Playlists").is_dir())
        entry = (folder / "zalvo.desktop").read_text()
        self.assertIn(f'\nExec="{folder}/zalvo"\n', entry)
        self.assertIn(f"\nIcon={folder}/zalvo.svg\n", entry)
        self.assertTrue((folder / "zalvo.svg").is_file())

    def test_first_start_completes_the_installation(self):
        self.start_services()
        self.installation.seed_user("demo", "demo")
        program = self.start_program()
        window = program.wait_window()
        self.wait_runs_finished(program, self.pack_version)
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "home page",
                           save_to=self.screenshot("finished"))

        initial = self.services.pack_files("inicial", "videos")
        update = self.services.pack_files("actualizacion", "videos")
        media = sorted(p.name for p in self.installation.videos.iterdir())
        self.assertEqual(media, sorted({**initial, **update}))
        for name, source in {**initial, **update}.items():
            self.assert_same_file(self.installation.videos / name, source)

        install = self.installation.path
        prepared = self.installation.playlists
        self.assertEqual(
            (prepared / "Demo inicial.m3u").read_bytes().decode("utf-8"),
            "#EXTM3U\r\n"
            "#EXTINF:3,Clip 1\r\n"
            f"{install}/media/videos/clip 1.mp4\r\n"
            "#EXTINF:3,Canción ñandú\r\n"
            f"{install}/media/videos/canción ñandú.mp4\r\n")
        pack_playlists = {**self.services.pack_files("inicial", "pl_videos"),
                          **self.services.pack_files("actualizacion", "pl_videos")}
        self.assertEqual(sorted(p.name for p in prepared.iterdir()), sorted(pack_playlists))
        for name, source in pack_playlists.items():
            self.assertEqual((prepared / name).read_bytes().decode("utf-8"),
                             self.installation.expected_playlist(source), name)

        self.assertFalse(self.installation.temp.exists())
        self.assertEqual(self.services.version_puts(),
                         [e2ecase.INITIAL_VERSION, f"version={self.pack_version}"])
        self.assertEqual(self.services.record("demo")["version"], self.pack_version)

        # Every file of both packs was fetched exactly once, the initial pack first.
        fetched = [uri for uri in self.fetched_uris() if not uri.endswith("list.txt")]
        expected = ["/zalvo-full/actualizacion/version.txt"] + [
            f"/zalvo-full/{part}/{folder}/{name}"
            for part in ("inicial", "actualizacion") for folder in ("videos", "pl_videos")
            for name in self.services.pack_files(part, folder)]
        self.assertEqual(sorted(fetched), sorted(expected))
        self.assertEqual(len(fetched), len(set(fetched)))


if __name__ == "__main__":
    e2ecase.main()
