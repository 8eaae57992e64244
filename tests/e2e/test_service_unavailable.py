#!/usr/bin/python3
"""The membership service answers 503 at the start of a remembered user: the home page
opens as offline, the player stays usable, nothing is written to the record, and
"Reintentar" signs in once the service is back."""

import e2ecase
from e2ecase import zd


class ServiceUnavailable(e2ecase.EndToEndCase):

    def test_remembered_user_meets_a_503(self):
        self.start_services()
        self.complete_installation()
        self.services("membership-unavailable", "on")

        program = self.start_program()
        window = program.wait_window()
        retry = window.wait_retry_button(60, save_to=self.screenshot("service-unavailable"))
        self.assertTrue(window.shows(window.capture(), zd.LAUNCHER, zd.ACCENT))
        requests = self.services.membership_requests()
        self.assertEqual([(r["method"], r["status"]) for r in requests], [("GET", 503)])
        self.assertEqual(self.content_uris(), [])

        self.services("membership-unavailable", "off")
        window.click(retry)
        zd.wait_for(lambda: len(self.services.membership_requests()) >= 3, 30,
                    "sign-in and record read")
        window.wait_colour(zd.LAUNCHER, zd.ACCENT, 30, "home page",
                           save_to=self.screenshot("signed-in"))
        zd.wait_for(lambda: window.retry_button(window.capture()) is None, 30, "Reintentar gone")
        self.assertEqual(self.services.version_puts(), [])
        self.assertEqual(self.content_uris(), ["/zalvo-full/actualizacion/version.txt"])
        self.assertEqual(self.services.record("demo")["version"], self.pack_version)


if __name__ == "__main__":
    e2ecase.main()
