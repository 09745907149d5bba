#!/usr/bin/python3
"""An exam whose page shows the exam host's PDF and frames of its own making, the URL filter on with one
rule for the exam's host, in two sessions: the content filter off, then on (another person, so that the
first session's end, which leaves a PDF as the page, does not lock the second).

In each session:
- the PDF shows its page (its blue, read from the screenshot) in an iframe and in an <embed>;
- frames the page makes itself load: "data:", "blob:" and "srcdoc" frames beside a frame of the exam's
  host; every frame and the page have a page identifier ("qvtSecureVariable") of the right form, each
  its own;
- a "data:" and a "blob:" frame that then navigate to a host the filter refuses stay where they are, and
  that host (another name of the exam server) sees no request;
- the PDF as the page itself shows its page.
"""
import re
import subprocess
import zlib

from exam_pages import REPORT_SCRIPT, origin, serve_pages, write_exam
from harness import EXAM_HOST, LORVANE, PATIENCE, Road, main, wait_until, windows_of

IDENTIFIER = re.compile(r"^[0-9A-F]{3}(:[0-9A-F]{3}){5}$")


def pdf_document():
    """A one-page PDF whose page is mostly pure blue (with a white title), written out by hand."""
    content = b"0 0 1 rg 10 10 380 280 re f BT /F1 36 Tf 1 1 1 rg 40 150 Td (Exam PDF) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(zlib.compress(content))
        + zlib.compress(content) + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    document = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(document))
        document += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(document)
    document += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    document += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    document += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
    return document


# A frame's own document: it reports its identifier to the exam server and, when its page tells it to
# leave, navigates itself to the refused host, then says where it is.
OWN_FRAME = """<!DOCTYPE html><html><body style="margin:0;background:#ff00ff"><p>%(name)s frame</p><script>
function tell(what, text) {
  fetch("%(origin)s/report/" + what, { method: "POST", body: text, mode: "no-cors" });
}
tell("identifier-%(name)s", String(window.qvtSecureVariable));
window.addEventListener("message", function (event) {
  if (event.data !== "leave") return;
  location.href = "%(refused)s/from-%(name)s";
  setTimeout(function () { tell("after-leave-%(name)s", location.protocol); }, 2000);
});
</script></body></html>"""

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>PDFs and frames</title></head>
<body style="margin:0;background:#ffffff;overflow:hidden">
<iframe id="pdf-frame" src="/doc.pdf" style="position:absolute;left:0;top:0;width:600px;height:420px;border:0">
</iframe>
<embed id="pdf-embed" src="/doc.pdf" type="application/pdf"
       style="position:absolute;left:640px;top:0;width:600px;height:420px">
<div id="own" style="position:absolute;left:0;top:440px">
<iframe src="/plain-frame" width="280" height="100"></iframe>
<iframe srcdoc="%(srcdoc)s" width="280" height="100"></iframe>
</div>
<script>%(report)s
var own = document.getElementById("own");
function frame(src) {
  var element = document.createElement("iframe");
  element.width = 280;
  element.height = 100;
  element.src = src;
  own.appendChild(element);
  return element;
}
var dataFrame = frame("data:text/html," + encodeURIComponent(%(data)s));
var blobFrame = frame(URL.createObjectURL(new Blob([%(blob)s], { type: "text/html" })));
report("identifier-page", String(window.qvtSecureVariable));
when_told("leave", function () {
  dataFrame.contentWindow.postMessage("leave", "*");
  blobFrame.contentWindow.postMessage("leave", "*");
});
when_told("pdf-page", function () { location.href = "/doc.pdf"; });
</script></body></html>"""

PLAIN_FRAME = """<!DOCTYPE html><html><body><p>plain frame</p><script>%s
report("identifier-plain", String(window.qvtSecureVariable));
</script></body></html>""" % REPORT_SCRIPT

SRCDOC = """<p>srcdoc frame</p><script>
fetch("/report/identifier-srcdoc", { method: "POST", body: String(window.qvtSecureVariable) });
</script>"""


def js_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("</", "<\\/")


# The PDF's page is pure blue; the frames the page makes have a magenta background.
PDF_BLUE = "#0000ff"
OWN_FRAME_BACKGROUND = "#ff00ff"


def colour_share(path, colour, crop=None):
    """The share of the screenshot's pixels (or those of its area "WxH+X+Y") of about that colour."""
    arguments = ["convert", path] + (["-crop", crop, "+repage"] if crop else []) + [
        "-fuzz", "10%", "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
        "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"]
    result = subprocess.run(arguments, capture_output=True, text=True)
    return float(result.stdout.strip() or 0) if result.returncode == 0 else 0.0


class ExamPdfsAndFrames(Road):
    road = "exam-pdfs-and-frames"

    def report(self, server, name, program, timeout=60):
        body = server.reports.wait_for(name, timeout=timeout)
        self.assertIsNotNone(body, "the page never reported %s:\n%s" % (name, program.output.text[-4000:]))
        return body

    def requests_to_refused(self, server):
        return [entry["path"] for entry in server.exam.requests
                if entry["headers"].get("Host", "").startswith("refused.localhost")]

    def shows(self, program, name, areas, least, own_frames):
        """Screenshots of the exam's window, taken again until each area (x, y, width, height in the window)
        is at least `least` the PDF's blue, and the page's own "data:" and "blob:" frames show (their
        background is a share of the window) or, where `own_frames` is False, are gone."""
        shares = []

        def shown():
            window = next((w for w in windows_of(program.pid) if w.width > 600), None)
            if not window:
                return False
            path = self.shot(name, least_colours=2)
            shares[:] = [colour_share(path, PDF_BLUE, "%dx%d+%d+%d" % (width, height, window.x + x, window.y + y))
                         for x, y, width, height in areas]
            frames = colour_share(path, OWN_FRAME_BACKGROUND, "%dx%d+%d+%d" % (
                window.width, window.height, window.x, window.y))
            shares.append(frames)
            return all(share >= least for share in shares[:-1]) and (frames > 0.01 if own_frames else frames < 0.001)

        self.assertTrue(wait_until(shown, PATIENCE, 1), "%s: the PDF's blue and the frames' background take %s" % (
            name, shares))

    def session(self, server, person, content_filter):
        label = "content filter %s" % ("on" if content_filter else "off")
        rules = [{"action": 1, "active": True, "expression": EXAM_HOST, "regex": False}]
        server.told.clear()
        settings = write_exam(self, server, name="exam-%s.qvt" % label.replace(" ", "-"), URLFilterEnable=True,
                              URLFilterRules=rules, URLFilterEnableContentFilter=content_filter)
        program = self.start([LORVANE, settings], env=person)
        self.assertIsNotNone(program.output.wait_for(r"Performing after start actions"), program.output.text[-4000:])

        with self.subTest("%s: the exam host's PDF shows its page in an iframe and in an embed, beside the "
                          "page's own frames" % label):
            self.shows(program, "pdfs-in-frames-" + label.replace(" ", "-"), [(0, 0, 600, 420), (640, 0, 600, 420)],
                       0.1, own_frames=True)

        identifiers = {}
        with self.subTest("%s: the page and its frames have a page identifier each" % label):
            for name in ("page", "plain", "srcdoc"):
                identifiers[name] = self.report(server, "identifier-" + name, program)
                self.assertRegex(identifiers[name], IDENTIFIER, name)
            self.assertEqual(len(set(identifiers.values())), len(identifiers), identifiers)

        with self.subTest("%s: the frames the page makes of data: and blob: load, each with an identifier of its "
                          "own" % label):
            for name in ("data", "blob"):
                identifiers[name] = self.report(server, "identifier-" + name, program)
                self.assertRegex(identifiers[name], IDENTIFIER, name)
            self.assertEqual(len(set(identifiers.values())), len(identifiers), identifiers)

        with self.subTest("%s: a data: and a blob: frame stay when they try a refused host, which sees nothing"
                          % label):
            server.told.append("leave")
            for name in ("data", "blob"):
                self.assertIsNotNone(program.output.wait_for(
                    "URL filter: the exam page may not load %s/from-%s" % (self.refused, name), 30),
                    program.output.text[-4000:])
                self.assertIn(self.report(server, "after-leave-" + name, program), ("data:", "blob:"))
            self.assertEqual(self.requests_to_refused(server), [])

        with self.subTest("%s: the PDF as the page itself shows its page" % label):
            server.told.append("pdf-page")
            self.shows(program, "pdf-as-the-page-" + label.replace(" ", "-"), [(0, 0, 1280, 800)], 0.05,
                       own_frames=False)
        self.assertEqual(self.requests_to_refused(server), [])
        return program

    def test_pdfs_and_the_pages_own_frames_show_under_the_url_filter(self):
        server = self.exam_server()
        self.refused = "http://refused.localhost:%d" % server.port
        pages = {}
        serve_pages(server, pages)
        server.start()
        values = {"origin": origin(server), "refused": self.refused}
        pages.update({
            "/": PAGE % {
                "report": REPORT_SCRIPT,
                "srcdoc": SRCDOC.replace("&", "&amp;").replace('"', "&quot;"),
                "data": js_string(OWN_FRAME % dict(values, name="data")),
                "blob": js_string(OWN_FRAME % dict(values, name="blob")),
            },
            "/plain-frame": PLAIN_FRAME,
            "/doc.pdf": (pdf_document(), "application/pdf", {}),
        })
        first = self.session(server, self.candidate, content_filter=False)
        first.end()
        with server.reports.condition:
            server.reports.entries.clear()
        self.session(server, self.person("second-candidate"), content_filter=True)


if __name__ == "__main__":
    main()
