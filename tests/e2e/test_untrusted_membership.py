#!/usr/bin/python3
"""The membership service presents a certificate the program does not trust: the saved
user is not signed in, the login page shows "¡Error de conexión a internet!" on the
message bar, no request reaches the content server and nothing is recorded."""

import e2ecase
from e2ecase import zd


class UntrustedMembership(e2ecase.EndToEndCase):

    def test_untrusted_certificate_is_a_connection_error(self):
        self.start_services(untrusted=True)
        self.installation.seed_user("demo", "demo")
        program = self.start_program()
        window = program.wait_window()
        # The notice shows for two seconds over the login page.
        window.wait_colour(zd.MESSAGE_BAR, zd.NOTICE_RED, 60, "message bar",
                           save_to=self.screenshot("notice"))
        window.wait_colour(zd.LOGIN_BUTTON, zd.ACCENT, 30, "login page after the notice",
                           save_to=self.screenshot("login"))
        program.check_running()

        self.assertEqual(self.services.content_requests(), [])
        self.assertEqual(self.services.membership_requests(), [])
        service_log = (self.services.logs_dir() / "membership.log").read_text()
        self.assertIn("TLS handshake with 127.0.0.1 failed", service_log)
        self.assertNotIn("version", self.services.record("demo"))
        self.assertFalse(self.installation.videos.exists())


if __name__ == "__main__":
    e2ecase.main()
