"""e2e_bench.py's rig over the two-client test (tests/e2e): the local service
started for the bench (service/start.sh in the bench's folder), two `vemba`
programs (e2e_harness.Program, build/client_app/desktop/vemba) that sign up
and find each other as the test's steps do, and its call steps.

The steps come from tests/e2e/two_programs_test.py, loaded with the
arguments it reads at its start: sign-up and contacts as they are; a call
as its step_call does it through the windows, in two halves (A clicks B's
row, B answers, both show the running time; A presses End, both leave the
call page), so that the bench measures in between. With video (the bench's
measured call) both turn their cameras on between the halves, A from its
audio call page and B from the video page A's picture brought up; the
service answers each program's dynamic configuration with what it agrees for
two desktops.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
E2E_DIR = os.path.join(SOURCE_DIR, "tests", "e2e")
# The call's states in the core's log (the "jingle" module's debug lines).
STATE = "Next-State = [%s]"
TWO_WAY_VIDEO = STATE % "Audio2WayVideoInProgState"
ONE_WAY_VIDEO = STATE % "AudioVideoInProgState"
SIGNED_IN = STATE % "LoginCompletedState"
IN_CALL = (STATE % "AudioInProgState", ONE_WAY_VIDEO, TWO_WAY_VIDEO)
sys.path.insert(0, os.path.join(E2E_DIR, "media"))
import e2e_media as media  # noqa: E402


def _load_test(program, fixture, work):
    for name in ("e2e_harness.py", "two_programs_test.py"):
        if not os.path.exists(os.path.join(E2E_DIR, name)):
            raise RuntimeError(f"the two-client test's {name} is not in {E2E_DIR}")
    sys.path.insert(0, E2E_DIR)
    from e2e_harness import load_script
    return load_script(os.path.join(E2E_DIR, "two_programs_test.py"), "two_programs_test",
                       [program, fixture, work])


class ProgramView:
    """What the bench sees of one harness Program."""

    def __init__(self, user):
        self.user = user

    @property
    def pid(self):
        process = self.user.program.process
        return process.pid if process is not None and process.poll() is None else 0

    @property
    def display(self):
        return self.user.program.desktop.display

    def log_text(self):
        """Everything the program logged, over all its starts."""
        text = []
        for path in self.user.program.logs:
            with open(path, encoding="utf-8", errors="replace") as f:
                text.append(f.read())
        return "".join(text)

    def window(self):
        finder = getattr(self.user.program, "main_window", None)
        return finder() if finder is not None else None


class Pair:
    def __init__(self, work_dir):
        self.service_dir = os.path.join(work_dir, "service")
        self.users = []
        self.answered_ms = None
        self.video_clicked_ms = None

    def start(self, work_dir, prepare, options):
        program = os.path.join(options.build, "client_app", "desktop", "vemba")
        started = subprocess.run([os.path.join(SOURCE_DIR, "service", "start.sh"), "--reset", self.service_dir],
                                 capture_output=True, text=True, timeout=300)
        if started.returncode != 0:
            raise RuntimeError("the local service did not start:\n" + started.stdout + started.stderr)
        users_dir = os.path.join(work_dir, "users")
        os.makedirs(users_dir, exist_ok=True)
        test = _load_test(program, self.service_dir, users_dir)
        self.test = test
        self.service = test.Service(self.service_dir)
        a, b = test.User("A", "Ada", "Lovelace"), test.User("B", "Bo", "Byron")
        self.users = [a, b]
        for user in (a, b):
            settings = {"log": {"config": test.LOG_CONFIG}}
            settings.update(getattr(options, "config", None) or {})
            user.program = test.Program(user.name, program, self.service, users_dir, extra_config=settings)
            # The program's HOME holds its .asoundrc; the bench's devices and
            # camera in place of the test's.
            prepare(user.name, user.program.root, user.program.env)
        for user, other in ((a, b), (b, a)):
            self.service.store_address_book(user.number,
                                            [(other.first, other.last, [("1", other.digits)])])
        for user in (a, b):
            test.step_sign_up(self.service, user)
        for user, other in ((a, b), (b, a)):
            test.step_contacts(self.service, user, other)
        self.a, self.b = ProgramView(a), ProgramView(b)

    def call(self, video=False):
        test, (caller, callee) = self.test, self.users
        a, b = caller.program, callee.program
        since = {p.name: len(p.log()) for p in (a, b)}

        def logged(program, line):
            return line in program.log()[since[program.name]:]

        a.click(test.contact_row(a, f"{callee.first} {callee.last}"))
        answer = b.wait_widget("the incoming call's Answer", 60, role="push button", name="Answer")
        self.answered_ms = media.now_ms()
        b.click(answer)
        for program in (a, b):
            test.wait_for(f"{program.name}'s call page with the running time",
                          lambda: test.call_time(program) is not None, 60)
        if not video:
            return
        # A checkable button: a toggle button to assistive technology.
        video_button = a.wait_widget("A's Video button", 30, name="Video")
        self.video_clicked_ms = media.now_ms()
        a.click(video_button)
        test.wait_for("B showing A's picture", lambda: logged(b, ONE_WAY_VIDEO), 60)
        # B's video page is up with its own camera button.
        time.sleep(1)
        b.click(b.wait_widget("B's camera button", 30, name="Video"))
        for program in (a, b):
            test.wait_for(f"{program.name} in the call with pictures both ways",
                          lambda: logged(program, TWO_WAY_VIDEO), 60)

    def hang_up(self):
        test, (caller, callee) = self.test, self.users
        a, b = caller.program, callee.program

        def back(program):
            text = program.log()
            return text.rfind(SIGNED_IN) > max(text.rfind(s) for s in IN_CALL)

        a.click(a.wait_widget("the End button", 30, name="End"))
        for program in (a, b):
            test.wait_for(f"{program.name} back from the call page",
                          lambda: back(program) and test.call_time(program) is None, 60)

    def stats_lines(self):
        """What the statistics stand-in received from both programs."""
        return self.service.stats_lines()

    def close(self):
        for user in self.users:
            if getattr(user, "program", None) is not None:
                user.program.close(keep=True)
        subprocess.run([os.path.join(SOURCE_DIR, "service", "stop.sh"), self.service_dir],
                       capture_output=True, timeout=120)


def open_pair(work_dir, prepare, options):
    pair = Pair(work_dir)
    try:
        pair.start(work_dir, prepare, options)
    except BaseException:
        pair.close()
        raise
    return pair
