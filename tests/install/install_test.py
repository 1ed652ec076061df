#!/usr/bin/env python3
"""Tests of the installed and packaged project, on a build made before.

1. installs every component into a scratch prefix (the module alone first,
   which must stage only the plug-in and its package's documents), moves the
   tree elsewhere, and checks that no path of the build, the sources or the
   first prefix is left in the binaries, that only the console lies in the
   document root, and that the manual pages name every option the programs'
   help lists;
2. builds the module alone against that installed stand-in as an external
   platform, found with find_package(QumoPlatform), and runs the module's
   tests on that build;
3. runs the smoke test of the end-to-end tests (tests/e2e/smoke.test.mjs)
   against the moved installed tree, serving the module built in step 2;
4. builds the Debian packages with scripts/package in a tree of their own
   and checks them: their contents and dependencies, lintian (any error or
   warning that no override explains fails), the systemd unit with
   systemd-analyze verify where systemd is installed; installs them all
   with dpkg into a throwaway root with a database of its own (nothing is
   installed on this machine), builds the module against the installed
   -dev package, starts the installed server (as root also with no more
   capabilities than its unit leaves it), answers list, get and set over
   HTTP, passes the smoke test, stops it with the stop command it printed,
   purges the packages and checks that nothing of them is left;
5. clones the repository into a directory of mode 0700 and, as root,
   starts scripts/serve there without options, lists the log over HTTP,
   loads the console and stops the server.

usage: tests/install/install_test.py [STEP...]
       STEP: install external e2e package clone (default: all, in that order)

The build is $QUMO_BUILD_DIR (default build/ in the repository); scratch
files go to a temporary directory that is removed at the end. Exit status:
0 passed, 1 a check failed, 2 a usage error or an unconfigured build, 124
the 30-minute limit was reached, else the status of the command that failed.
"""

import dataclasses
import glob
import gzip
import io
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time

LIMIT_MARK = "QUMO_INSTALL_TEST_LIMITED"


class Failure(Exception):
    """A check failed; the message says which and why."""


class CommandFailed(Exception):
    """A command the test needs exited with a failure status."""

    def __init__(self, argv, status):
        super().__init__(f"{' '.join(argv)} exited with {status}")
        self.status = status


@dataclasses.dataclass
class Run:
    repo: str
    build_dir: str
    libdir: str
    work: str
    # The stop commands of the servers started, run at the end.
    servers: list = dataclasses.field(default_factory=list)
    # The password file of the account of the server the requests go to:
    # start_server sets it from what the server's start prints.
    login_file: str = ""

    @property
    def prefix(self):
        return os.path.join(self.work, "moved")

    @property
    def external(self):
        return os.path.join(self.work, "external")

    def path(self, *names):
        return os.path.join(self.work, *names)


def say(message):
    print(f"install-test: {message}", file=sys.stderr, flush=True)


def fail(message):
    raise Failure(message)


def exit_status(returncode):
    return 128 - returncode if returncode < 0 else returncode


def execute(argv, *, input=None, **options):
    """Runs argv in a process group of its own, which is ended with it when
    the test is cut short (a signal, the time limit), so that no compiler or
    server of a step outlives the scratch directory."""
    sys.stderr.flush()
    if input is not None:
        options["stdin"] = subprocess.PIPE
    with subprocess.Popen(argv, process_group=0, **options) as child:
        try:
            out, _ = child.communicate(input)
        except BaseException:
            end_group(child)
            raise
    return subprocess.CompletedProcess(argv, child.returncode, out)


def end_group(child):
    for ending in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(child.pid, ending)
        except ProcessLookupError:
            return
        try:
            child.wait(timeout=10)
            return
        except subprocess.TimeoutExpired:
            continue


def run(argv, *, stdout=None, stderr=None, env=None, cwd=None, input=None):
    """Runs argv; a failure ends the test with the command's status."""
    result = execute(argv, stdout=stdout, stderr=stderr, env=env, cwd=cwd, input=input)
    if result.returncode != 0:
        raise CommandFailed(argv, exit_status(result.returncode))
    return result


def output(argv, **options):
    """The standard output of argv as text; a failure ends the test."""
    out = run(argv, stdout=subprocess.PIPE, **options).stdout
    return out.decode(errors="replace")


def environment(**changes):
    env = dict(os.environ)
    env.update(changes)
    return env


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except OSError as error:
        return str(error)


def cache_value(build_dir, name):
    """The value of a variable in a build's CMakeCache.txt, or ''."""
    pattern = re.compile(rf"^{re.escape(name)}:[A-Z]*=(.*)$")
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                match = pattern.match(line.rstrip("\n"))
                if match:
                    return match.group(1)
    except FileNotFoundError:
        pass
    return ""


def free_port():
    """A port on 127.0.0.1 that nobody listens on right now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def expect_answer(t, prefix, argv, *, env=None, stdin=None, shown=None):
    """The command's standard output begins with prefix."""
    shown = shown or " ".join(argv)
    with open(t.path("requests.log"), "ab") as log:
        result = execute(argv, stdout=subprocess.PIPE, stderr=log, env=env, input=stdin)
    if result.returncode != 0:
        fail(f"{shown} exited with {exit_status(result.returncode)}")
    answer = result.stdout.decode(errors="replace").rstrip("\n")
    if not answer.startswith(prefix):
        fail(f"{shown}: unexpected answer: {answer[:300]}")


def curl_login(t):
    """curl's configuration with the login, given on its standard input so
    that the password shows in no process list."""
    if not os.access(t.login_file, os.R_OK):
        fail(f"no password file for the login: '{t.login_file}'")
    password = read_text(t.login_file).rstrip("\n")
    quoted = password.replace("\\", "\\\\").replace('"', '\\"')
    return f'user = "admin:{quoted}"\n'.encode()


def http_argv(*arguments):
    return ["curl", "--config", "-", "-fsS", *arguments]


def http(t, *arguments, stdout=None, stderr=None):
    """curl for a request to a server of this test: the one place for what
    every request carries."""
    return execute(http_argv(*arguments), input=curl_login(t), stdout=stdout, stderr=stderr)


def expect_http_answer(t, prefix, *arguments):
    expect_answer(t, prefix, http_argv(*arguments), stdin=curl_login(t),
                  shown="http " + " ".join(arguments))


def check_http(t, url):
    """Without a login the console is refused; with it the log list, the
    console's files and the registry answer, and nothing else of the
    document root is served."""
    result = execute(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", f"{url}/"],
                            stdout=subprocess.PIPE)
    if result.returncode != 0:
        fail(f"no answer from {url}")
    status = result.stdout.decode()
    if status != "401":
        fail(f"{url}/ answered {status} without a login, not 401")
    expect_http_answer(t, '{"success":true,"data":{"error_count":',
                       f"{url}/webapi/entry.cgi?api=QUMO.DisasterRecovery.Log&version=1&method=list&limit=5")
    page = http(t, f"{url}/", stdout=subprocess.PIPE)
    if page.returncode != 0:
        fail(f"the console does not load from {url}")
    if "<script" not in page.stdout.decode(errors="replace"):
        fail(f"the console's page at {url} has no script")
    for name in ("app.js", "style.css"):
        if http(t, "-o", "/dev/null", f"{url}/{name}").returncode != 0:
            fail(f"{url}/{name} does not load")
    for name in ("package.json", "lighttpd.conf.in"):
        status = http(t, "-o", "/dev/null", "-w", "%{http_code}", f"{url}/{name}",
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        if status not in ("404", "403"):
            fail(f"{url}/{name} is served (HTTP {status})")
    expect_http_answer(t, '{"Lun":{"limit":', f"{url}/appliance/registry.cgi")


def check_answers(t, url):
    """List, get and set of the web API over HTTP, on a state root with the
    demo data."""
    url = f"{url}/webapi/entry.cgi"
    expect_http_answer(t, '{"success":true,"data":{"error_count":',
                       f"{url}?api=QUMO.DisasterRecovery.Log&version=1&method=list&limit=5")
    expect_http_answer(t, '{"success":true,"data":{"daily":', "--data",
                       'api=QUMO.DisasterRecovery.Retention&version=1&method=get'
                       '&type="Share"&name="projects"',
                       url)
    expect_http_answer(t, '{"success":true,"data":null}', "-H", "X-Qumo-Intent: change", "--data",
                       'api=QUMO.DisasterRecovery.Retention&version=1&method=set&type="Share"&name="projects"'
                       "&policyType=0&hourly=24&daily=7&weekly=4&monthly=6&yearly=1",
                       url)


def printed(log_text, pattern):
    """The first group of the first line of the log that matches pattern, or ''."""
    for line in log_text.splitlines():
        match = re.search(pattern, line)
        if match:
            return match.group(1)
    return ""


def start_server(t, log, argv):
    """Starts the server argv (a qumo-serve with --root and --background) on a
    free port, which it returns. Its output goes to log; it is stopped at the
    end if the test fails first."""
    port = free_port()
    shown = " ".join(argv)
    with open(log, "wb") as out:
        started = execute([*argv, "--port", str(port)], stdout=out, stderr=subprocess.STDOUT)
    text = read_text(log)
    if started.returncode != 0:
        sys.stderr.write(text)
        fail(f"{shown} did not start")
    if not re.search(r"^qumo-serve: serving the state root ", text, re.MULTILINE):
        fail(f"{shown} does not say which state root it serves: {text}")
    command = printed(text, r".*stop it with: (.*)")
    if not command:
        fail(f"{shown} prints no stop command: {text}")
    t.servers.append(command)
    t.login_file = printed(
        text, r"^qumo-serve: log in as admin with the password in (.*) \(only .* can read it\)$")
    if not t.login_file:
        fail(f"{shown} does not say where the password is: {text}")
    return port


def run_printed(command, **options):
    """Runs a command line a server printed for its user to type, as the
    user's shell would."""
    return execute(["bash", "-c", command], **options)


def stop_as_printed(t, log):
    """Runs the stop command the server's start printed to log, from / and
    without this test's environment, and waits (bounded) until that server's
    lighttpd is gone."""
    text = read_text(log)
    command = printed(text, r".*stop it with: (.*)")
    root = printed(text, r"^qumo-serve: serving the state root (.*)")
    pid = int(read_text(os.path.join(root, "serve", "lighttpd.pid")).strip())
    try:
        lighttpd = os.pidfd_open(pid)
    except ProcessLookupError:
        lighttpd = None
    try:
        with open(log, "ab") as out:
            stopped = run_printed(command, cwd="/", stdout=out, stderr=subprocess.STDOUT,
                                  env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        if stopped.returncode != 0:
            fail(f"the printed stop command failed: {command}: {read_text(log)}")
        if lighttpd is not None and not select.select([lighttpd], [], [], 60)[0]:
            fail(f"lighttpd (pid {pid}) still runs a minute after: {command}")
    finally:
        if lighttpd is not None:
            os.close(lighttpd)


def tree_files(top):
    """Every file under top, symbolic links not followed."""
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def check_no_paths(directory, *paths):
    """No file in directory mentions any of the given paths (debug
    information and all), so that the tree works wherever it is copied."""
    for path in paths:
        needle = path.encode()
        mentions = []
        for name in tree_files(directory):
            with open(name, "rb") as file:
                if needle in file.read():
                    mentions.append(name)
        if mentions:
            fail(f"files of {directory} hold the path {path}: {' '.join(mentions)}")


def step_install(t):
    say("installing the components into a scratch prefix")
    staged = t.path("staged")
    run(["cmake", "--install", t.build_dir, "--prefix", staged, "--component", "module"],
        stdout=subprocess.DEVNULL)
    files = sorted("./" + os.path.relpath(name, staged) for name in tree_files(staged))
    expected = [
        "./lib/qumo/webapi/QUMO.DisasterRecovery.json",
        "./lib/qumo/webapi/QUMO.DisasterRecovery.so",
        "./lib/qumo/webapi/strings/enu.strings",
        "./share/doc/qumo-disaster-recovery/changelog.Debian.gz",
        "./share/doc/qumo-disaster-recovery/copyright",
        "./share/lintian/overrides/qumo-disaster-recovery",
    ]
    if files != expected:
        fail("the module component stages more or less than the plug-in, its description and its"
             f" package's documents: {' '.join(files)}")
    run(["cmake", "--install", t.build_dir, "--prefix", staged], stdout=subprocess.DEVNULL)
    os.rename(staged, t.prefix)
    check_no_paths(t.prefix, staged, t.build_dir, t.repo + "/")
    # The document root holds the console and nothing else.
    web = os.path.join(t.prefix, "share", "qumo", "web")
    if not os.path.isfile(os.path.join(web, "index.html")):
        fail("the console is not installed")
    console = re.compile(r".*\.(html|js|css|png|svg)|QUMO\.DisasterRecovery\.json")
    others = sorted(name for name in os.listdir(web) if not console.fullmatch(name))
    if others:
        fail(f"the document root holds what is not the console: {' '.join(others)}")
    check_man_pages(t.prefix)
    root = t.path("install-root")
    os.mkdir(root)
    os.chmod(root, 0o755)
    bin_dir = os.path.join(t.prefix, "bin")
    run([f"{bin_dir}/qumo-appliance", "log", "add", "warn", "installer", "Installed tree moved."],
        env=environment(QUMO_ROOT=root), stdout=subprocess.DEVNULL)
    webapi = [f"{bin_dir}/qumo-webapi", "api=QUMO.DisasterRecovery.Log", "version=1"]
    expect_answer(t, '{"success":true,"data":{"error_count":0,"info_count":0,"log_list":'
                  '[{"event":"Installed tree moved."',
                  [*webapi, "method=list"], env=environment(QUMO_ROOT=root),
                  shown=f"env QUMO_ROOT={root} {' '.join(webapi)} method=list")
    # The strings come from the plug-in directory of the moved tree.
    with open(t.path("requests.log"), "ab") as log:
        document = output([*webapi, "method=export", 'exporttype="csv"', 'title="drlog_title"'],
                          env=environment(QUMO_ROOT=root), stderr=log)
    if "\r\nDisaster Recovery Log\r\nLevel,Time,User,Event,\r\n" not in document:
        fail(f"the export of the moved tree lacks its strings: {document[:300]}")


def check_man_pages(prefix):
    """Each program's manual page is installed and names every option its
    --help lists."""
    for program in ("qumo-serve", "qumo-webapi", "qumo-appliance", "qumo-views"):
        page = os.path.join(prefix, "share", "man", "man1", f"{program}.1.gz")
        if not os.path.isfile(page):
            fail(f"{program} has no manual page")
        helped = execute([os.path.join(prefix, "bin", program), "--help"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        options = sorted(set(re.findall(r"--[a-z][a-z-]*", helped.stdout.decode(errors="replace"))))
        with gzip.open(page, "rt", errors="replace") as source:
            manual = source.read()
        for option in options:
            if option.replace("-", "\\-") not in manual:
                fail(f"the manual page of {program} does not name {option}")


def build_external(t, directory, platform, libdir, *cmake_args):
    """Configures and builds the module in directory against the platform
    installed in platform, found there with find_package, and checks that it
    was found there and that the plug-in links the libraries installed
    there."""
    run([os.path.join(t.repo, "scripts", "build"), directory, "-DQUMO_PLATFORM=external",
         f"-DCMAKE_PREFIX_PATH={platform}", *cmake_args])
    found = cache_value(directory, "QumoPlatform_DIR")
    if found != f"{platform}/{libdir}/cmake/QumoPlatform":
        fail(f"the external build found the platform in {found}, not in {platform}")
    needed = output(["ldd", os.path.join(directory, "lib", "qumo", "webapi", "QUMO.DisasterRecovery.so")])
    if f"{platform}/{libdir}/libqumo_system.so.1" not in needed:
        fail(f"the external build's module does not link the platform of {platform}: {needed}")


def step_external(t):
    if not os.access(os.path.join(t.prefix, "bin", "qumo-webapi"), os.X_OK):
        step_install(t)
    say("building the module against the installed stand-in, found with find_package")
    build_external(t, t.external, t.prefix, t.libdir, "-DQUMO_WERROR=ON")
    run(["ctest", "--test-dir", t.external, "--output-on-failure", f"-j{len(os.sched_getaffinity(0))}"])


def smoke_test(t, **changes):
    run([os.path.join(t.repo, "tests", "e2e", "run"), "--no-build",
         os.path.join(t.repo, "tests", "e2e", "smoke.test.mjs")], env=environment(**changes))


def step_e2e(t):
    module = os.path.join(t.external, "lib", "qumo", "webapi", "QUMO.DisasterRecovery.so")
    if not os.path.isfile(module):
        step_external(t)
    say("the smoke test on the installed tree with the externally built module")
    smoke_test(t, QUMO_SERVE_COMMAND=os.path.join(t.prefix, "bin", "qumo-serve"),
               QUMO_WEBAPI_MODULE=module)


def deb_field(deb, field):
    return output(["dpkg-deb", "-f", deb, field]).rstrip("\n")


def deb_listing(deb):
    return output(["dpkg-deb", "-c", deb]).splitlines()


def tar_member(tar_bytes, name):
    """The text of the member name of a tar archive, or None."""
    with tarfile.open(fileobj=io.BytesIO(tar_bytes)) as archive:
        try:
            member = archive.extractfile(name)
        except KeyError:
            return None
        return None if member is None else member.read().decode(errors="replace")


def control_file(deb, name):
    return tar_member(run(["dpkg-deb", "--ctrl-tarfile", deb], stdout=subprocess.PIPE).stdout, name)


def packaged_file(deb, name):
    return tar_member(run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE).stdout, name)


def step_package(t):
    say("building the Debian packages in a tree of their own")
    started = time.monotonic()
    package_build = t.path("package-build")
    with open(t.path("package.out"), "wb") as out:
        built = execute([os.path.join(t.repo, "scripts", "package"), package_build], stderr=out)
    if built.returncode != 0:
        sys.stderr.write(read_text(t.path("package.out")))
        fail("scripts/package failed")
    say(f"the packages were built from scratch in {int(time.monotonic() - started)} s")
    packages = os.path.join(package_build, "packages")
    # The packages' layout is that of their own build tree.
    libdir = cache_value(package_build, "CMAKE_INSTALL_LIBDIR")
    multiarch = libdir.removeprefix("lib/")
    plugins = sorted(glob.glob(os.path.join(packages, "qumo-disaster-recovery_*.deb")))
    if not plugins:
        fail(f"no package qumo-disaster-recovery: {' '.join(sorted(os.listdir(packages)))}")
    version = deb_field(plugins[0], "Version")
    architecture = output(["dpkg", "--print-architecture"]).strip()
    debs = []
    for name in ("qumo-disaster-recovery", "libqumo-system1", "libqumo-webapi-host1", "qumo-standin",
                 "qumo-standin-dev"):
        debs.append(os.path.join(packages, f"{name}_{version}_{architecture}.deb"))
        if not os.path.isfile(debs[-1]):
            fail(f"no package {os.path.basename(debs[-1])}: {' '.join(sorted(os.listdir(packages)))}")
    plugin, system, host, standin, dev = debs
    check_contents(plugin,
                   "./usr/lib/qumo/webapi/QUMO.DisasterRecovery.so",
                   "./usr/lib/qumo/webapi/QUMO.DisasterRecovery.json",
                   "./usr/lib/qumo/webapi/strings/enu.strings",
                   "./usr/share/doc/qumo-disaster-recovery/copyright",
                   "./usr/share/doc/qumo-disaster-recovery/changelog.Debian.gz")
    check_contents(system, f"./usr/lib/{multiarch}/libqumo_system.so.1",
                   f"./usr/lib/{multiarch}/libqumo_system.so.1.0.0")
    check_contents(host, f"./usr/lib/{multiarch}/libqumo_webapi_host.so.1",
                   f"./usr/lib/{multiarch}/libqumo_webapi_host.so.1.0.0")
    check_contents(standin,
                   "./usr/bin/qumo-webapi", "./usr/bin/qumo-appliance", "./usr/bin/qumo-views",
                   "./usr/bin/qumo-serve",
                   "./usr/share/qumo/web/index.html", "./usr/share/qumo/web/app.js",
                   "./usr/share/qumo/web/snapshots.js",
                   "./usr/share/qumo/web/style.css", "./usr/share/qumo/web/QUMO.DisasterRecovery.json",
                   "./usr/share/qumo/lighttpd.conf.in",
                   "./usr/share/man/man1/qumo-serve.1.gz", "./usr/share/man/man1/qumo-webapi.1.gz",
                   "./usr/share/man/man1/qumo-appliance.1.gz", "./usr/share/man/man1/qumo-views.1.gz",
                   "./usr/lib/systemd/system/qumo-serve.service", "./usr/lib/sysusers.d/qumo-webapi.conf",
                   "./usr/lib/systemd/system/qumo-retention.service",
                   "./usr/lib/systemd/system/qumo-retention.timer")
    check_account_making(standin)
    check_contents(dev, "./usr/include/qumo/webapi_host.h", "./usr/include/qumo/qumo_appliance.h",
                   f"./usr/lib/{multiarch}/libqumo_system.so",
                   f"./usr/lib/{multiarch}/libqumo_webapi_host.so",
                   f"./usr/lib/{multiarch}/cmake/QumoPlatform/QumoPlatformConfig.cmake")
    if any("/usr/bin/" in line for line in deb_listing(plugin)):
        fail("the plug-in package holds programs")
    if any(re.search(r"\.so(\.[0-9]+)*$|/include/", line) for line in deb_listing(standin)):
        fail("the stand-in package holds libraries or headers")
    check_depends(plugin, "libc6", "libstdc++6", "libjsoncpp25")
    check_depends(system, "libc6", "libstdc++6", "libjsoncpp25", "libsqlite3-0", "libdate-tz3")
    check_depends(standin, f"qumo-disaster-recovery (= {version})", f"libqumo-system1 (= {version})",
                  f"libqumo-webapi-host1 (= {version})", "lighttpd",
                  "systemd | systemd-standalone-sysusers", "libc6", "libstdc++6", "libjsoncpp25")
    check_depends(dev, f"libqumo-system1 (= {version})", f"libqumo-webapi-host1 (= {version})",
                  "libjsoncpp-dev")
    if re.search(r"qumo-standin|libqumo", deb_field(plugin, "Depends")):
        fail("the plug-in package depends on the stand-in")
    if (control_file(system, "./shlibs") or "").rstrip("\n") != \
            f"libqumo_system 1 libqumo-system1 (>= {version})":
        fail("libqumo-system1 has no shlibs entry for libqumo_system.so.1")
    if (control_file(host, "./triggers") or "").rstrip("\n") != "activate-noawait ldconfig":
        fail("libqumo-webapi-host1 does not activate the ldconfig trigger")
    # Stripped binaries, their debug information in the -dbgsym packages.
    extracted = t.path("extracted")
    run(["dpkg-deb", "-x", standin, extracted])
    if ", stripped" not in output(["file", "-L", os.path.join(extracted, "usr", "bin", "qumo-webapi")]):
        fail("qumo-webapi is not stripped")
    if not glob.glob(os.path.join(packages, f"qumo-standin-dbgsym_{version}_*.ddeb")):
        fail("no qumo-standin-dbgsym package")

    check_lintian(t, packages)
    check_unit(t, extracted)
    check_installed(t, packages, libdir)


def package_files(directory):
    """The packages in directory: the .deb files, then the -dbgsym .ddeb files."""
    return (sorted(glob.glob(os.path.join(directory, "*.deb")))
            + sorted(glob.glob(os.path.join(directory, "*.ddeb"))))


def check_lintian(t, directory):
    """lintian on every package in directory fails on any error or warning
    (the packages override, with their reasons, what does not apply); the
    tags it reports are summed up."""
    packages = package_files(directory)
    log = t.path("lintian.log")
    with open(log, "wb") as out:
        checked = execute(["lintian", "--fail-on", "error,warning", "--display-info",
                                  "--tag-display-limit", "0", *packages],
                                 stdout=out, stderr=subprocess.STDOUT, env=environment(LC_ALL="C.UTF-8"))
    lines = read_text(log).splitlines()
    for line in lines:
        if not line.startswith("running with root privileges"):
            print(line, file=sys.stderr)
    counts = {kind: sum(line.startswith(f"{kind}: ") for line in lines) for kind in "EWI"}
    say(f"lintian: {counts['E']} errors, {counts['W']} warnings, {counts['I']} notes on"
        f" {len(packages)} packages")
    if checked.returncode != 0:
        fail(f"lintian found errors or warnings (status {exit_status(checked.returncode)})")


def check_unit(t, tree):
    """systemd-analyze verify on the systemd unit of the extracted package
    tree, its ExecStart pointing into tree and its manual page looked up
    there; skipped where systemd is not installed."""
    if shutil.which("systemd-analyze") is None:
        say("skipping systemd-analyze verify of the unit: systemd is not installed")
        return
    os.makedirs(t.path("unit"), exist_ok=True)
    unit = t.path("unit", "qumo-serve.service")
    source = read_text(os.path.join(tree, "usr", "lib", "systemd", "system", "qumo-serve.service"))
    lines = [re.sub(r"^ExecStart=/usr/bin/qumo-serve ", f"ExecStart={tree}/usr/bin/qumo-serve ", line)
             for line in source.splitlines()]
    with open(unit, "w", encoding="utf-8") as out:
        out.write("".join(line + "\n" for line in lines))
    if not any(line.startswith(f"ExecStart={tree}/") for line in lines):
        fail("the unit does not start /usr/bin/qumo-serve")
    manual = environment(MANPATH=os.path.join(tree, "usr", "share", "man"))
    if execute(["systemd-analyze", "verify", unit], env=manual).returncode != 0:
        fail("systemd-analyze verify refuses the unit")
    security = execute(["systemd-analyze", "security", "--offline=yes", unit],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    exposure = re.findall(r"Overall exposure level.*", security.stdout.decode(errors="replace"))
    say(f"the unit passes systemd-analyze verify; {' '.join(exposure) or 'no exposure level'}")
    # The schedule: the timer and the service of the tool's run of every
    # stored policy.
    system_dir = os.path.join(tree, "usr", "lib", "systemd", "system")
    service = t.path("unit", "qumo-retention.service")
    source = read_text(os.path.join(system_dir, "qumo-retention.service"))
    lines = [re.sub(r"^ExecStart=/usr/bin/qumo-appliance ", f"ExecStart={tree}/usr/bin/qumo-appliance ", line)
             for line in source.splitlines()]
    with open(service, "w", encoding="utf-8") as out:
        out.write("".join(line + "\n" for line in lines))
    if f"ExecStart={tree}/usr/bin/qumo-appliance retention run --all --started-by schedule" not in lines:
        fail("the retention service does not run every stored policy")
    timer = t.path("unit", "qumo-retention.timer")
    shutil.copyfile(os.path.join(system_dir, "qumo-retention.timer"), timer)
    if "OnCalendar=hourly" not in read_text(timer).splitlines():
        fail("the retention timer is not hourly")
    if execute(["systemd-analyze", "verify", service, timer], env=manual).returncode != 0:
        fail("systemd-analyze verify refuses the retention units")
    say("the retention timer and service pass systemd-analyze verify")


def check_account_making(deb):
    """The package declares the web API's account in sysusers.d and its
    postinst makes it with systemd-sysusers, in DPKG_ROOT when dpkg installs
    elsewhere than /; its unit serves as that account."""
    name = os.path.basename(deb)
    unit = packaged_file(deb, "./usr/lib/systemd/system/qumo-serve.service") or ""
    if "Environment=QUMO_WEBAPI_USER=qumo-webapi" not in unit.splitlines():
        fail(f"the unit of {name} does not serve as qumo-webapi")
    sysusers = packaged_file(deb, "./usr/lib/sysusers.d/qumo-webapi.conf") or ""
    declared = "\n".join(line for line in sysusers.splitlines() if not line.startswith("#")).rstrip("\n")
    if declared != 'u qumo-webapi - "QUMO web API" /nonexistent /usr/sbin/nologin':
        fail(f"{name} declares no system account qumo-webapi: {declared}")
    postinst = control_file(deb, "./postinst")
    if postinst is None:
        fail(f"{name} has no postinst")
    if 'systemd-sysusers ${DPKG_ROOT:+--root="$DPKG_ROOT"} qumo-webapi.conf' not in postinst:
        fail(f"the postinst of {name} does not make the account: {postinst}")


def tree_listing(root, left_out=None):
    """Every path under root as find prints it from there, dpkg's database
    pruned, sorted."""
    paths = ["."]
    for directory, directories, names in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative == os.path.join("var", "lib"):
            directories[:] = [name for name in directories if name != "dpkg"]
        for name in directories + names:
            paths.append("./" + os.path.normpath(os.path.join(relative, name)))
    if left_out is not None:
        paths = [path for path in paths if not left_out.fullmatch(path)]
    return sorted(paths)


def dpkg_argv(t, root):
    return ["dpkg", "--force-not-root", "--force-script-chrootless", f"--root={root}",
            f"--log={t.path('dpkg.log')}"]


def add_dependencies(admin, packages):
    """Copies into the status file of admin this machine's entries of the
    packages' dependencies outside the project, the first of alternatives
    it has."""
    wanted = set()
    for deb in packages:
        for dependency in deb_field(deb, "Depends").split(","):
            dependency = re.sub(r"\([^)]*\)", "", dependency).replace(" ", "")
            if dependency and not dependency.startswith(("qumo-", "libqumo-")):
                wanted.add(dependency)
    with open(os.path.join(admin, "status"), "ab") as status:
        for dependency in sorted(wanted):
            for alternative in dependency.split("|"):
                known = execute(["dpkg-query", "-s", alternative], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
                status.write(known.stdout)
                if known.returncode == 0:
                    status.write(b"\n")
                    break
            else:
                fail(f"the packages depend on {dependency.replace('|', ' or ')}, which this machine"
                     " does not have")


def check_installed(t, directory, libdir):
    """Installs the packages of directory with dpkg into a throwaway root
    whose database knows only the packages they depend on (as this machine
    has them, the first of alternatives it has), uses them, purges them and
    checks that nothing of them is left but the web API's account, which
    Debian's system accounts outlive their package as. dpkg logs there too,
    not in the machine's log; without root it installs as the user
    (--force-not-root), and the maintainer scripts run outside a chroot
    (--force-script-chrootless), with the throwaway root in DPKG_ROOT."""
    root = t.path("dpkg-root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    for made in (os.path.join(admin, "info"), os.path.join(admin, "updates"),
                 os.path.join(admin, "triggers"), os.path.join(root, "etc")):
        os.makedirs(made, exist_ok=True)
    open(os.path.join(admin, "status"), "wb").close()
    packages = package_files(directory)
    add_dependencies(admin, sorted(glob.glob(os.path.join(directory, "*.deb"))))
    before = tree_listing(root)
    with open(t.path("dpkg.out"), "wb") as out:
        installed = execute([*dpkg_argv(t, root), "--install", *packages],
                                   stdout=out, stderr=subprocess.STDOUT)
    if installed.returncode != 0:
        sys.stderr.write(read_text(t.path("dpkg.out")))
        fail("dpkg could not install the packages")
    passwd = read_text(os.path.join(root, "etc", "passwd"))
    if not re.search(r"^qumo-webapi:x:[1-9][0-9]*:[1-9][0-9]*:QUMO web API:/nonexistent:/usr/sbin/nologin$",
                     passwd, re.MULTILINE):
        fail(f"installing the packages made no account qumo-webapi: {passwd}")
    say(f"the package made the system account qumo-webapi in {root}")
    statuses = output(["dpkg-query", f"--admindir={admin}", "-W", "-f", "${db:Status-Abbrev} ${Package}\n"])
    count = len(re.findall(r"^ii  (qumo|libqumo)-", statuses, re.MULTILINE))
    if count != len(packages):
        listed = execute(["dpkg-query", f"--admindir={admin}", "-l"], stdout=subprocess.PIPE)
        fail(f"dpkg installed {count} of the packages: {listed.stdout.decode(errors='replace')}")
    say(f"dpkg installed {count} packages into {root}")

    # The module against the installed -dev package.
    usr = os.path.join(root, "usr")
    build_external(t, t.path("external-dev"), usr, libdir, "-DQUMO_BUILD_TESTS=OFF")

    # The installed programs and server.
    state = t.path("package-state")
    os.mkdir(state)
    os.chmod(state, 0o755)
    run([f"{usr}/bin/qumo-appliance", "target", "add", "Share", "projects"],
        env=environment(QUMO_ROOT=state), stdout=subprocess.DEVNULL)
    get = [f"{usr}/bin/qumo-webapi", "api=QUMO.DisasterRecovery.Retention", "version=1", "method=get",
           'type="Share"', 'name="projects"']
    expect_answer(t, '{"success":true,"data":{', get, env=environment(QUMO_ROOT=state),
                  shown=f"env QUMO_ROOT={state} {' '.join(get)}")
    serve = [f"{usr}/bin/qumo-serve", "--root", t.path("package-demo"), "--background"]
    log = t.path("package-serve.log")
    port = start_server(t, log, serve)
    check_http(t, f"http://127.0.0.1:{port}")
    check_answers(t, f"http://127.0.0.1:{port}")
    stop_as_printed(t, log)
    say("the smoke test on the installed packages")
    smoke_test(t, QUMO_SERVE_COMMAND=f"{usr}/bin/qumo-serve")
    if os.geteuid() == 0:
        # No more capabilities than the unit leaves the service, and no new
        # privileges: the server still changes ids and answers.
        unit = read_text(f"{usr}/lib/systemd/system/qumo-serve.service")
        bounding = [value.lower() for line in unit.splitlines()
                    if line.startswith("CapabilityBoundingSet=")
                    for value in line.removeprefix("CapabilityBoundingSet=").split()]
        caps = ",".join("+" + value.removeprefix("cap_") for value in bounding if value.startswith("cap_"))
        log = t.path("package-serve-hardened.log")
        port = start_server(t, log, ["setpriv", "--bounding-set", f"-all,{caps}", "--inh-caps=-all",
                                     "--no-new-privs", *serve])
        check_answers(t, f"http://127.0.0.1:{port}")
        stop_as_printed(t, log)
        say(f"the installed server answered with only the capabilities {caps}")
    else:
        say("skipping the start with the unit's capabilities: it needs root")

    ours = [name for name in output(["dpkg-query", f"--admindir={admin}", "-W", "-f", "${Package}\n"]).split()
            if name.startswith(("qumo-", "libqumo-"))]
    with open(t.path("dpkg.out"), "ab") as out:
        purged = execute([*dpkg_argv(t, root), "--purge", *ours], stdout=out, stderr=subprocess.STDOUT)
    if purged.returncode != 0:
        sys.stderr.write(read_text(t.path("dpkg.out")))
        fail("dpkg could not purge the packages")
    after = tree_listing(root, re.compile(r"\./etc/(passwd|group|shadow|gshadow|\.pwd\.lock)"))
    if after != before:
        left = sorted(set(after) - set(before))
        fail(f"the purged packages left behind: {' '.join(left)}")
    known = execute(["dpkg-query", f"--admindir={admin}", "-W", "qumo-*", "libqumo-*"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    info = sorted(os.listdir(os.path.join(admin, "info")))
    if known.returncode == 0 or any("qumo" in name for name in info):
        fail(f"dpkg's database still knows the packages: {' '.join(info)}")
    say(f"the packages were purged, nothing of them is left in {root}")


def check_contents(deb, *paths):
    """dpkg-deb -c lists every path."""
    listed = {line.split()[5] for line in deb_listing(deb) if len(line.split()) > 5}
    for path in paths:
        if path not in listed:
            fail(f"{os.path.basename(deb)} lacks {path}")


def check_depends(deb, *dependencies):
    """The Depends field names each dependency."""
    depends = deb_field(deb, "Depends")
    for dependency in dependencies:
        if not re.search(re.escape(f", {dependency}") + "[ ,]", f", {depends},"):
            fail(f"{os.path.basename(deb)} does not depend on {dependency}: {depends}")


def step_clone(t):
    if os.geteuid() != 0:
        say("skipping the start from a clone in a 0700 directory: it needs root")
        return
    checkout = execute(["git", "-C", t.repo, "rev-parse", "--git-dir"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if checkout.returncode != 0:
        say(f"skipping the start from a clone in a 0700 directory: {t.repo} is no git checkout")
        return
    # The clone holds the committed state of the checkout.
    say("starting scripts/serve from a clone in a 0700 directory")
    home = t.path("home")
    os.mkdir(home, 0o700)
    os.chmod(home, 0o700)
    clone = os.path.join(home, "clone")
    run(["git", "clone", "-q", "--no-hardlinks", t.repo, clone])
    account = os.environ.get("QUMO_WEBAPI_USER") or "qumo-webapi"
    if execute(["runuser", "-u", account, "--", "test", "-x", home]).returncode == 0:
        fail(f"the account of the web API can enter {home}; the test would prove nothing")
    port = free_port()
    default_root = "/var/lib/qumo"
    created = not os.path.exists(default_root)
    env = {name: value for name, value in os.environ.items() if name not in ("QUMO_ROOT", "QUMO_BUILD_DIR")}
    env["QUMO_SERVE_PORT"] = str(port)
    served = False
    try:
        with open(t.path("clone-serve.log"), "wb") as log:
            started = execute([os.path.join("scripts", "serve"), "--background"], cwd=clone, env=env,
                                     stdout=log, stderr=subprocess.STDOUT)
        if started.returncode != 0:
            sys.stderr.write(read_text(t.path("clone-serve.log")))
            fail("scripts/serve did not start from the clone")
        t.login_file = os.path.join(default_root, "serve", "login", "password")
        try:
            check_http(t, f"http://127.0.0.1:{port}")
            served = True
        except Failure as failure:
            say(f"FAILED: {failure}")
    finally:
        stopped = execute([os.path.join("scripts", "serve"), "--stop"], cwd=clone,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if stopped.returncode != 0:
            served = False
        if created:
            shutil.rmtree(default_root, ignore_errors=True)
    if not served:
        fail("the server started from the clone did not serve")


def clean_up(t):
    """Stops the servers started and removes the scratch directory."""
    for command in t.servers:
        run_printed(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def make_removable(function, path, _error):
        try:
            os.chmod(os.path.dirname(path), 0o700)
            function(path)
        except OSError as error:
            say(f"cannot remove {path}: {error.strerror}")

    shutil.rmtree(t.work, onerror=make_removable)


STEPS = {"install": step_install, "external": step_external, "e2e": step_e2e, "package": step_package,
         "clone": step_clone}


def terminate(signal_number, _frame):
    raise SystemExit(128 + signal_number)


def main(arguments):
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    build_dir = os.path.realpath(os.environ.get("QUMO_BUILD_DIR") or os.path.join(repo, "build"))
    libdir = cache_value(build_dir, "CMAKE_INSTALL_LIBDIR")
    if not libdir:
        print(f"install-test: {build_dir} is not configured; build first", file=sys.stderr)
        return 2
    steps = arguments or list(STEPS)
    for step in steps:
        if step not in STEPS:
            print(f"install-test: no step '{step}'", file=sys.stderr)
            return 2

    subprocess.run([os.path.join(repo, "scripts", "install-deps"), "build", "serve", "package"], check=True)

    # The whole run has a limit of 30 minutes, so that a hang fails it.
    if not os.environ.get(LIMIT_MARK):
        sys.stderr.flush()
        os.execvpe("timeout", ["timeout", "--foreground", "--kill-after=30", "30m", sys.executable,
                               os.path.realpath(__file__), *arguments], environment(**{LIMIT_MARK: "1"}))

    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)
    work = tempfile.mkdtemp(prefix="qumo-install.", dir=os.environ.get("TMPDIR") or "/tmp")
    os.chmod(work, 0o755)
    t = Run(repo=repo, build_dir=build_dir, libdir=libdir, work=work)
    try:
        for step in steps:
            STEPS[step](t)
        say(f"passed: {' '.join(steps)}")
        return 0
    except Failure as failure:
        say(f"FAILED: {failure}")
        return 1
    except CommandFailed as failed:
        say(f"FAILED: {failed}")
        return failed.status
    finally:
        # The limit's TERM does not cut the cleanup short; its KILL follows.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        clean_up(t)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
    except subprocess.CalledProcessError as failed:
        sys.exit(exit_status(failed.returncode))
