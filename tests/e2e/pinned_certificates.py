#!/usr/bin/python3
"""With certificate pinning on and the exam's own certificate authority embedded in the settings, a
page of a window of the other engine loads over https through the program's interception layer.
Behind a substituted certificate (same host, another authority) it does not load: no request
reaches that server. Neither does the main page: its certificate error is refused."""
import base64
import os
import re
import signal
import subprocess

from exam_pages import page, serve_pages, write_exam
from harness import EXAM_HOST, LORVANE, Road, free_port, main

SERVICE_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
var socket = new WebSocket("ws://127.0.0.1:%d");
socket.onopen = function () { socket.send(JSON.stringify({ Handler: "QVTVersion" })); };
socket.onmessage = function () { fetch("/service-answered", { cache: "no-store" }); };
"""
WINDOW_SCRIPT = """
window.addEventListener("load", function () { fetch("/window-loaded", { cache: "no-store" }); });
"""


def certificate_authority(folder, name):
    """A certificate authority and a server certificate for the exam's host signed by it (openssl);
    the paths of the authority's certificate, the server's certificate and the server's key."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, timeout=120)

    prefix = os.path.join(folder, name)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", prefix + "-ca.key", "-out",
            prefix + "-ca.pem", "-days", "2", "-subj", "/CN=%s authority" % name,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", prefix + "-server.key", "-out", prefix + "-server.csr",
            "-subj", "/CN=%s" % EXAM_HOST)
    extensions = prefix + "-server.ext"
    with open(extensions, "w") as text:
        text.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % EXAM_HOST)
    openssl("x509", "-req", "-in", prefix + "-server.csr", "-CA", prefix + "-ca.pem", "-CAkey", prefix + "-ca.key",
            "-CAcreateserial", "-out", prefix + "-server.pem", "-days", "2", "-extfile", extensions)
    return prefix + "-ca.pem", prefix + "-server.pem", prefix + "-server.key"


def der_base64(pem_path):
    der = subprocess.run(["openssl", "x509", "-in", pem_path, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return base64.b64encode(der).decode()


class PinnedCertificates(Road):
    road = "pinned-certificates"

    def test_pinned_windows_load_only_behind_the_embedded_authority_and_the_main_page_refuses_a_substitute(self):
        exam_ca, exam_certificate, exam_key = certificate_authority(self.folder, "exam")
        _, substitute_certificate, substitute_key = certificate_authority(self.folder, "substitute")
        pinned = self.exam_server(exam_certificate, exam_key)
        substituted = self.exam_server(substitute_certificate, substitute_key)
        server = self.exam_server()
        substituted_page = "https://%s:%d/window" % (EXAM_HOST, substituted.port)
        window = page("A pinned window", "<p>Loaded over https through the interception layer.</p>",
                      WINDOW_SCRIPT)
        for each in (pinned, substituted):
            serve_pages(each, {"/window": window})
            each.start()
        # The exam page talks to the exam page service (a plain WebSocket on the loopback address),
        # which pinning must leave alone.
        service_port = free_port()
        serve_pages(server, {"/": page("The exam", "<p>The exam's start page.</p>", SERVICE_SCRIPT % service_port)})
        server.start()

        pinning = {
            "pinEmbeddedCertificates": True,
            "embeddedCertificates": [{"type": 2, "name": "The exam's authority",
                                      "certificateDataBase64": der_base64(exam_ca)}],
            "examSessionReconfigureAllow": True,
            "examPageServicePort": service_port,
        }
        host = EXAM_HOST.replace(".", r"\.")

        # Behind the substituted certificate the main page does not load: the interception layer, which
        # pinning puts between the engine and every https server, refuses the certificate. (A host that
        # passed once stays trusted for the session: this session never passes it.)
        refused = r"serverTrustEvaluator: didCancelAuthenticationChallenge for host: %s and port: %d" % (
            host, substituted.port)
        main_page = write_exam(self, substituted, name="substituted.qvt", startURL=substituted_page, **pinning)
        program = self.start([LORVANE, main_page])
        self.assertIsNotNone(program.output.wait_for(r"CEF Browser starting - URL: " + re.escape(substituted_page)),
                             program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(refused), program.output.text[-4000:])
        self.shot("main-page-certificate-refused", least_colours=1)
        # Nor does the page of a window of the other engine.
        start = len(program.output.text)
        self.run_program([LORVANE, "qvts://%s:%d/window" % (EXAM_HOST, substituted.port)])
        self.assertIsNotNone(program.output.wait_for(r"Settings link: qvts://", start=start), program.output.text[-4000:])
        start = len(program.output.text)
        self.assertIsNotNone(program.output.wait_for(refused, start=start), program.output.text[-4000:])
        self.shot("substituted-window-refused", least_colours=1)
        self.assertEqual(substituted.exam.seen(r"^/"), [])
        self.assertNotIn("serverTrustEvaluator: didReceiveAuthenticationChallenge", program.output.text)
        program.process.send_signal(signal.SIGTERM)
        self.assertIsNotNone(program.wait())

        # Behind the embedded authority's certificate the settings link's window loads its page, its
        # sub-resources included, through the interception layer.
        settings_file = write_exam(self, server, **pinning)
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.wait_for_request(server, r"^/service-answered$", program)
        self.run_program([LORVANE, "qvts://%s:%d/window" % (EXAM_HOST, pinned.port)])
        self.wait_for_request(pinned, r"^/window-loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"serverTrustEvaluator: didReceiveAuthenticationChallenge"),
                             program.output.text[-4000:])
        self.assertNotIn("serverTrustEvaluator: didCancelAuthenticationChallenge", program.output.text)
        self.shot("pinned-window-loaded", least_colours=20)

if __name__ == "__main__":
    main()
