#!/usr/bin/python3
"""During an exam a settings link arrives (handed over by a later start): the program fetches its
settings file from the exam server over loopback and restarts the exam with it, the browser starting over
for the new settings. The administrator then opens the preferences window (F3, then F6), which drops the
browser's cached keys, and asks for it again while it is open, which builds it anew: the window shows
the link's settings file, and the program, built with the sanitizers, reports nothing and runs on."""
import re

from harness import EXAM_HOST, LORVANE, Road, main, wait_until

# What the sanitizers write when the program reaches memory it must not (then it aborts).
SANITIZER_REPORTS = ("runtime error", "AddressSanitizer", "does not point to an object")


class SettingsLinkThenPreferences(Road):
    road = "settings-link-then-preferences"

    def test_the_preferences_window_opens_after_a_settings_link_replaced_the_exams_settings(self):
        server = self.exam_server()
        settings_file, keys = self.write_exam(server, allowPreferencesWindow=True, examSessionReconfigureAllow=True)
        server.start(settings_file, keys)
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        # The start is over once the program has done its after-start actions.
        self.assertIsNotNone(program.output.wait_for(r"Performing after start actions"), program.output.text[-4000:])

        # A settings link, handed over by a later start: its file is fetched from the exam server and its
        # settings restart the exam.
        link = "qvt://%s:%d/exam.qvt" % (EXAM_HOST, server.port)
        self.run_program([LORVANE, link])
        self.wait_for_request(server, r"^/exam\.qvt$", program)
        arrived = program.output.wait_for(r"Settings link: " + re.escape(link))
        self.assertIsNotNone(arrived, program.output.text[-4000:])
        restarted = program.output.wait_for(r"CEF Browser starting - URL: ", start=arrived.end())
        self.assertIsNotNone(restarted, program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: len(server.exam.seen(r"^/loaded$")) >= 2),
                        "the restarted exam's page never loaded:\n" + program.output.text[-4000:])
        self.shot("exam-page", least_colours=1000)

        # The administrator's keys: F3, then F6 (the exam holds the keyboard, so they reach the program).
        self.run_program(["xdotool", "key", "--delay", "100", "F3", "F6"])
        window = self.wait_for_window(program, lambda w: re.match(r"exam\.qvt  \u2014  ", w.name),
                                      "the preferences window on the link's settings file")
        self.shot("preferences-window", least_colours=20)
        # Asked for again while it is open, the window is built anew.
        self.run_program(["xdotool", "key", "--delay", "100", "F3", "F6"])
        self.assertIsNotNone(program.output.wait_for(r"Preferences already open, just show Window"),
                             program.output.text[-6000:])
        window = self.wait_for_window(program, lambda w: re.match(r"exam\.qvt  \u2014  ", w.name),
                                      "the preferences window built anew")
        self.shot("preferences-window-again", least_colours=20)
        self.assertIsNone(program.process.poll(), "the program ended:\n" + program.output.text[-6000:])
        for report in SANITIZER_REPORTS:
            self.assertNotIn(report, program.output.text)
        self.assertTrue(window.viewable)


if __name__ == "__main__":
    main()
