#!/usr/bin/python3
"""`lorvane FILE.qvt` with a settings file the program cannot open tells why and fails: the reader's error
shows in an alert on top of the program's windows with the keyboard (dialog_checks), and once it was read
the program ends with an exit status that is not 0. One start per cause: the identity the file is encrypted
for is not installed, the candidate gives up after a wrong password, the file's data are corrupted."""
import gzip
import os

from dialog_checks import DialogChecks
from harness import LORVANE, SOURCE, Road, main

# A settings file encrypted for an identity nobody installed on this computer.
FOREIGN_IDENTITY_FILE = os.path.join(SOURCE, "tests", "fixtures", "settings-files", "exam-pkhs-plnd.qvt")
# Its exam password is "Prüfung 2024".
PASSWORD_FILE = os.path.join(SOURCE, "tests", "fixtures", "settings-files", "exam-pswd.qvt")


class SettingsFilesThatCannotBeOpened(DialogChecks, Road):
    road = "settings-files-that-cannot-be-opened"

    def told_and_failed(self, program, step, message):
        alert = self.on_top_with_keyboard(program, "Alert", step, message)
        self.press("Return")
        status = program.wait()
        self.assertIsNotNone(status, "%s: the program did not end\n%s" % (step, program.output.text[-3000:]))
        self.assertNotEqual(status, 0, "%s: the failed start ended with status 0" % step)
        self.assertNotIn(alert.id, [w.id for w in self.desktop.stacking(program.pid)])

    def test_the_identity_is_not_installed(self):
        program = self.start([LORVANE, FOREIGN_IDENTITY_FILE])
        self.told_and_failed(program, "identity-missing", "Error Decrypting Settings")

    def test_the_candidate_gives_up_after_a_wrong_password(self):
        program = self.start([LORVANE, PASSWORD_FILE])
        first = self.on_top_with_keyboard(program, "PasswordDialog", "exam-password", "Enter Exam Password:")
        self.type_into_focus("wrong")
        self.gone(program, first)
        self.on_top_with_keyboard(program, "PasswordDialog", "exam-password-again", "Wrong password! Try again")
        self.press("Escape")
        self.told_and_failed(program, "password-given-up", "Cannot Start Exam")

    def test_the_files_data_are_corrupted(self):
        # Unprotected settings ("plnd") whose property list breaks off.
        path = os.path.join(self.folder, "corrupted.qvt")
        with open(path, "wb") as output:
            output.write(gzip.compress(b"plnd" + gzip.compress(b'<?xml version="1.0"?><plist><dict><key>startURL'
                                                               b'</key><string>https://exam.example')))
        program = self.start([LORVANE, path])
        self.told_and_failed(program, "corrupted", "Reading Settings Failed")


if __name__ == "__main__":
    main()
