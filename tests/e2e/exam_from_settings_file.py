#!/usr/bin/python3
"""An administrator writes an exam with `lorvane settings` (password-protected, URL filter on, a quit
password, the browser exam key sent); the candidate opens the ".qvt" through the desktop (xdg-open),
types the password, and the exam page loads full screen in the main window without request-hash
headers. A settings link the exam allows opens a window of the other engine on the exam server: its
page, every sub-resource and its WebSocket upgrade carry both request-hash headers, which the server
verifies against the keys of the settings file."""
import hashlib

from harness import EXAM_HOST, Road, main, screen_size, windows_of

# Typed by xdotool, which gives a character the test keyboard lacks (such as "ü") a key only for the
# moment of its press: a program busy on a loaded machine may read the key map after that and lose the
# character. Passwords beyond ASCII are shown by the settings-file tests.
EXAM_PASSWORD = "Exam on Monday 42"
QUIT_PASSWORD = "genug für heute"


class ExamFromSettingsFile(Road):
    road = "exam-from-settings-file"

    def test_an_exam_written_by_the_administrator_runs_full_screen_and_other_windows_send_verified_hashes(self):
        server = self.exam_server()
        password_file = self.write("exam-password.txt", EXAM_PASSWORD)
        settings_file, keys = self.write_exam(
            server, password_file,
            hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest(),
            URLFilterEnable=True,
            URLFilterRules=[{"action": 1, "active": True, "expression": EXAM_HOST, "regex": False}],
            sendBrowserExamKey=True,
            browserViewMode=1,
            examSessionReconfigureAllow=True,
            examSessionReconfigureConfigURL="qvt://%s:%d/*" % (EXAM_HOST, server.port))
        server.start(settings_file, keys)
        # The file is encrypted: its settings cannot be read without the password.
        with open(settings_file, "rb") as written:
            self.assertNotIn(b"startURL", written.read())

        self.register_desktop_entry()
        program = self.opened_program(self.xdg_open(settings_file))

        # The password prompt, by its title: the about window shows beside it for the first seconds.
        prompt = self.wait_for_window(program, lambda w: w.name == "Starting Exam", "the exam password prompt")
        self.shot("password-prompt", least_colours=4)
        self.type_into(prompt, EXAM_PASSWORD)

        page = self.wait_for_request(server, r"^/loaded$", program)
        start = server.exam.seen(r"^/$")[0]
        self.assertEqual(start["url"], "http://%s:%d/" % (EXAM_HOST, server.port))
        # The main page's engine sends no request-hash headers.
        for entry in server.exam.seen(r"^/(loaded)?$"):
            self.assertIsNone(entry["requestHash"], entry)
            self.assertIsNone(entry["configKeyHash"], entry)
        self.assertTrue(page)

        # Full screen: the main window covers the screen without a frame, and no titled window shows.
        width, height = screen_size()
        main_window = self.wait_for_window(
            program, lambda w: (w.width, w.height, w.x, w.y) == (width, height, 0, 0) and
            "_NET_WM_STATE_FULLSCREEN" in w.states, "a full-screen main window")
        self.assertEqual(main_window.frame, [0, 0, 0, 0], main_window)
        titled = [w for w in windows_of(program.pid) if any(w.frame)]
        self.assertEqual(titled, [], "titled windows beside the full-screen exam")
        # The drawn page (text, buttons, tables) brings well over a thousand colours to the screen's top half.
        self.shot("exam-page-full-screen", least_colours=1000, crop="%dx%d+0+0" % (width, height // 2))

        # A settings link the exam allows: its page opens in a window of the other engine.
        link = "qvt://%s:%d/other" % (EXAM_HOST, server.port)
        self.xdg_open(link)
        self.wait_for_request(server, r"^/other$", program)
        done = self.wait_for_request(server, r"^/other-done", program)
        self.shot("other-window", least_colours=500)
        other = server.exam.seen(r"^/(other|sub/|socket|other-done)")
        paths = {entry["path"].split("?")[0] for entry in other}
        self.assertTrue({"/other", "/sub/style.css", "/sub/script.js", "/sub/image.svg", "/sub/data.json",
                         "/socket", "/other-done"} <= paths, paths)
        for entry in other:
            self.assertEqual((entry["verdict"], entry["configVerdict"]), ("verified", "verified"), entry)
        socket_entry = server.exam.seen(r"^/socket$")[0]
        self.assertEqual(socket_entry["url"], "ws://%s:%d/socket" % (EXAM_HOST, server.port))
        # The page's script received the WebSocket's own verdicts.
        self.assertIn("%22verdict%22%3A%20%22verified%22", done["path"])


if __name__ == "__main__":
    main()
