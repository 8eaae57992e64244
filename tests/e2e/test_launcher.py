#!/usr/bin/python3
"""The home page's launcher starts the player in the installation folder (a stand-in
that stays open until told to close); the button is green and disabled while it runs
and comes back to its colour when it exits."""

import e2ecase
from e2ecase import zd

PLAYER = """#!/bin/sh
echo "$(pwd)" >> '{started}'
i=0
while [ ! -e '{close}' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
"""


class Launcher(e2ecase.EndToEndCase):

    def test_launcher_runs_the_player_until_it_exits(self):
        self.start_services()
        self.services("set-version", "demo", self.pack_version)
        self.installation.seed_user("demo", "demo")
        started, close = self.dir / "player-started", self.dir / "player-close"
        self.write_script(self.installation.player, PLAYER.format(started=started, close=close))

        program = self.start_program()
        window = program.wait_window()
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 60, "home page")
        window.click(zd.LAUNCHER_CENTRE)
        window.wait_colour(zd.LAUNCHER, zd.GREEN, 30, "green launcher",
                           save_to=self.screenshot("player-running"))
        zd.wait_for(started.exists, 30, "player start")
        window.click(zd.LAUNCHER_CENTRE)  # disabled while the player runs

        close.touch()
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "launcher back to its colour",
                           save_to=self.screenshot("player-closed"))
        self.assertEqual(started.read_text().splitlines(), [str(self.installation.path)])


if __name__ == "__main__":
    e2ecase.main()
