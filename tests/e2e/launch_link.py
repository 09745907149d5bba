#!/usr/bin/python3
"""A launch link ("qvtx:" with the encrypted assessment URL, built as tests/fixtures/launch-links builds
them: json, base64 and `openssl enc -des-cbc`) opened through the desktop starts an exam on its
assessment URL, the token of the link appended."""
import base64
import json
import re

from harness import EXAM_HOST, LORVANE, Road, free_port, load, machine_wide_guards_off, main

links = load("make_launch_links", "tests/fixtures/launch-links/make-launch-links.py")


class LaunchLink(Road):
    road = "launch-link"

    def test_a_launch_link_opened_by_the_desktop_starts_the_exam_on_its_assessment_url(self):
        server = self.exam_server()
        server.start()
        server.exam.service_port = free_port()
        # The candidate's machine is configured by its administrator: a development machine's needs.
        steps = ["set", "allowVirtualMachine", "true", "set", "forceAppFolderInstall", "false",
                 "set", "examPageServicePort", str(server.exam.service_port)]
        for key, value in machine_wide_guards_off().items():
            steps += ["set", key, json.dumps(value)]
        self.run_program([LORVANE, "settings", "--answer", "Opening Preferences Disabled=Apply Anyways"] + steps
                         + ["configure-client"])

        parameters = base64.b64encode(json.dumps({"alias": "tenant-e2e", "uid": base64.b64encode(
            b"exam-0815").decode()}).encode()).decode()
        assessment = "http://%s:%d/assess/%s" % (EXAM_HOST, server.port, parameters)
        link = links.link(url=assessment, token="t0k3n-e2e")
        self.register_desktop_entry()
        program = self.opened_program(self.xdg_open(link))

        page = self.wait_for_request(server, r"^/assess/", program)
        self.assertEqual(page["url"], assessment + "?token=t0k3n-e2e")
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"CEF Browser starting - URL: " + re.escape(page["url"]) + "$"),
                             program.output.text[-4000:])
        self.shot("assessment-page", least_colours=1000)


if __name__ == "__main__":
    main()
