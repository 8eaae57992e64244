#!/usr/bin/python3
"""Signing in by typing into the login page with "Recuérdame" checked saves the user;
the next start signs in with it, welcomes the user and downloads nothing."""

import e2ecase
from e2ecase import zd


class RememberedUser(e2ecase.EndToEndCase):

    def test_typed_sign_in_is_remembered_and_the_next_start_downloads_nothing(self):
        self.start_services()
        program = self.start_program()
        window = program.wait_window()
        zd.sign_in(window, "demo", "demo", screenshot=self.screenshot("login-typed"))
        self.wait_runs_finished(program, self.pack_version)
        self.assertEqual(self.installation.data_file.read_text(),
                         zd.encrypt_field("demo") + "\n" + zd.encrypt_field("demo") + "\n")
        program.stop()
        self.services("clear-logs")

        program = self.start_program()
        window = program.wait_window()
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 60, "home page",
                           save_to=self.screenshot("welcome"))
        requests = self.services.membership_requests()
        self.assertIn("login=demo&pass=demo", requests[0]["path"])
        self.assertEqual([r["method"] for r in requests], ["GET", "GET"])
        self.assertEqual(self.content_uris(), ["/zalvo-full/actualizacion/version.txt"])
        self.assertEqual(self.services.record("demo")["version"], self.pack_version)


if __name__ == "__main__":
    e2ecase.main()
