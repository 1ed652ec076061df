#!/usr/bin/env python3
"""Load test of the disaster-recovery web API through its HTTP server.

Starts the server of scripts/serve on a free loopback port with a throwaway
state root, then 8 clients send 500 requests each, at the same time: list
and export while another loop appends records with the appliance tool, get
and set of policies and time zones on a handful of targets, requests with a
missing parameter, changes refused for being sent by GET or without the
intent header, and now and then a clear. Every request logs in with the
account the server made; the changes go by POST with the header
X-Qumo-Intent. Every target has one owner
client, the only one that changes it, so its acknowledged changes are
ordered; the others only read it.

Passes when no request fails or hangs (each has a bounded time), every
answer is well formed, each target's stored policy and time zone are the
last ones acknowledged for it, each acknowledged retention run ran and was
recorded, the log lists what the log store holds, and no temporary log
file, zombie or left-over process remains; and when the server refuses
every Origin but its own (scheme, host and port). Prints requests per
second and the 50th and 99th percentile latency per method, then the run's
one result, "load: 1 passed, 0 failed" or "load: 0 passed, 1 failed".

usage: load_test.py --build-dir DIR [--clients N] [--requests N] [--seed N]
"""

import argparse
import base64
import csv
import ctypes
import http.client
import io
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), '..', '..'))
SERVE = os.path.join(REPO, 'scripts', 'serve')
LOG_API = 'QUMO.DisasterRecovery.Log'
RETENTION_API = 'QUMO.DisasterRecovery.Retention'

REQUEST_TIMEOUT = 60       # seconds for one request, answer included
RUN_DEADLINE = 900         # seconds for the whole load
SETTLE_TIMEOUT = 120       # seconds for detached retention runs to end

# (type, name): owned by the client of the same index; clients beyond the
# targets own nothing and only read.
TARGETS = [('Share', 'projects'), ('Share', 'media'), ('Share', 'home-backup'),
           ('Lun', 'lun-db01'), ('Lun', 'lun-vm02'), ('Volume', 'volume1')]
SNAPSHOT_LIMIT = 256       # the stand-in's default maximum of every kind

# The methods that change state, and the header that marks a change.
CHANGES = ('clear', 'set', 'set_timezone')
INTENT = {'X-Qumo-Intent': 'change'}

TIME_TEXT = r'\d{4}/\d\d/\d\d \d\d:\d\d:\d\d'
LEVEL_WORDS = {'err': 'Error', 'warn': 'Warning', 'info': 'Information'}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


# ---- processes ---------------------------------------------------------------

class Reaper:
    """Makes this process the subreaper of everything it starts, so that
    the detached retention runs, orphaned by the host program, end as its
    children instead of init's, and reaps them as they end. Its own
    subprocesses are left to the subprocess module."""

    PR_SET_CHILD_SUBREAPER = 36

    def __init__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(self.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), 'prctl(PR_SET_CHILD_SUBREAPER)')
        self.lock = threading.Lock()
        self.own = set()
        self.reaped = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def run(self, args, **kwargs):
        """subprocess.run whose child the reaper leaves alone."""
        timeout = kwargs.pop('timeout', 120)
        stdin = kwargs.pop('input', None)
        with self.lock:
            process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, **kwargs)
            self.own.add(process.pid)
        try:
            out, err = process.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise Failure(f'{args[0]} did not end within {timeout} s')
        finally:
            with self.lock:
                self.own.discard(process.pid)
        return subprocess.CompletedProcess(args, process.returncode, out, err)

    def reap(self):
        """Reaps the ended children that are not this script's own."""
        with self.lock:
            for pid, state, ppid in processes():
                if ppid == os.getpid() and state == 'Z' and pid not in self.own:
                    try:
                        os.waitpid(pid, 0)
                        self.reaped += 1
                    except ChildProcessError:
                        pass

    def _loop(self):
        while not self.stopped.wait(0.2):
            self.reap()

    def stop(self):
        self.stopped.set()
        self.thread.join()


def processes():
    """(pid, state, ppid) of every process of the machine."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                text = stat.read()
        except OSError:
            continue
        fields = text[text.rindex(')') + 2:].split()
        found.append((int(entry), fields[0], int(fields[1])))
    return found


def processes_of_root(root):
    """The live processes whose environment names the state root."""
    marker = b'QUMO_ROOT=' + os.fsencode(root) + b'\0'
    found = []
    for pid, state, _ in processes():
        if state == 'Z':
            continue
        try:
            with open(f'/proc/{pid}/environ', 'rb') as environ:
                if marker in environ.read() + b'\0':
                    found.append(pid)
        except OSError:
            continue
    return found


# ---- server ------------------------------------------------------------------

def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


class Server:
    def __init__(self, reaper, build_dir):
        self.reaper = reaper
        self.build_dir = build_dir
        self.tool = os.path.join(build_dir, 'bin', 'qumo-appliance')
        self.base = tempfile.mkdtemp(prefix='qumo-load-')
        # Run as root, the host program serves as an unprivileged account.
        os.chmod(self.base, 0o755)
        self.root = os.path.join(self.base, 'root')
        os.mkdir(self.root)
        os.chmod(self.root, 0o755)
        self.env = dict(os.environ, QUMO_ROOT=self.root, TZ='UTC', QUMO_FAIL='')
        self.env.pop('GATEWAY_INTERFACE', None)
        self.port = None
        self.auth = {}  # the login's Authorization header, once started

    def run_tool(self, *args, stdin=None):
        result = self.reaper.run([self.tool, *args], input=stdin, env=self.env)
        check(result.returncode == 0,
              f'qumo-appliance {" ".join(args)} failed: {result.stderr.decode(errors="replace")}')
        return result.stdout.decode()

    def prepare(self):
        for kind, name in TARGETS:
            self.run_tool('target', 'add', kind, name)
        lines = []
        start = int(time.time()) - 30 * 86400
        for i in range(300):
            level = (1, 1, 1, 2, 3)[i % 5]
            lines.append(f'{level}\t{start + i * 600}\tuser{i % 7}\tRecord {i} of the seed, '
                         f'task [nightly-{i % 3}] <ok> & "done".')
        self.run_tool('log', 'import', '-', stdin=('\n'.join(lines) + '\n').encode())

    def start(self):
        for _ in range(3):
            port = free_port()
            result = self.reaper.run(
                [SERVE, '--no-build', '--build-dir', self.build_dir, '--root', self.root,
                 '--port', str(port), '--background'], env=self.env)
            if result.returncode == 0:
                self.port = port
                with open(os.path.join(self.root, 'serve', 'login', 'password')) as password:
                    login = 'admin:' + password.read().strip()
                self.auth = {'Authorization': 'Basic ' + base64.b64encode(login.encode()).decode()}
                return
            if b'in use' not in result.stderr:
                raise Failure('scripts/serve failed: ' + result.stderr.decode(errors='replace'))
        raise Failure('no free port for the server')

    def lighttpd_pid(self):
        with open(os.path.join(self.root, 'serve', 'lighttpd.pid')) as pid_file:
            return int(pid_file.read())

    def stop(self):
        if self.port is not None:
            self.reaper.run([SERVE, '--root', self.root, '--stop'], env=self.env)
            self.port = None

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)


# ---- requests ----------------------------------------------------------------

def send(port, via, api, method, params, headers):
    """One request with |headers| added; answers (status, headers, body
    bytes, seconds)."""
    fields = {'api': api, 'version': '1', 'method': method, **params}
    text = urllib.parse.urlencode(fields)
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=REQUEST_TIMEOUT)
    began = time.perf_counter()
    try:
        if via == 'POST':
            connection.request('POST', '/webapi/entry.cgi', body=text,
                               headers={'Content-Type': 'application/x-www-form-urlencoded', **headers})
        else:
            connection.request('GET', '/webapi/entry.cgi?' + text, headers=headers)
        response = connection.getresponse()
        body = response.read()
        elapsed = time.perf_counter() - began
        return response.status, {k.lower(): v for k, v in response.getheaders()}, body, elapsed
    except (OSError, http.client.HTTPException) as error:
        raise Failure(f'{via} {method}: {error!r}')
    finally:
        connection.close()


def check_origins(port, auth):
    """The web API answers only requests whose Origin, if any, is the server
    the request's Host names; another port, host or scheme is refused."""
    own = f'127.0.0.1:{port}'
    cases = [  # (Host, Origin or None, answered)
        (own, None, True),
        (own, f'http://{own}', True),
        (f'localhost:{port}', f'http://localhost:{port}', True),
        (own, f'http://localhost:{port}', False),
        (own, 'http://127.0.0.1', False),
        (own, f'http://127.0.0.1:{port + 1}', False),
        (own, f'https://{own}', False),
        (own, f'http://{own}.example', False),
        (f'localhost:{port}', 'http://localhost', False),
    ]
    body = urllib.parse.urlencode({'api': RETENTION_API, 'version': '1', 'method': 'get_timezone',
                                   'type': '"Share"', 'name': '"projects"'})
    for host, origin, answered in cases:
        headers = {'Host': host, 'Content-Type': 'application/x-www-form-urlencoded', **auth}
        if origin is not None:
            headers['Origin'] = origin
        connection = http.client.HTTPConnection('127.0.0.1', port, timeout=REQUEST_TIMEOUT)
        try:
            connection.request('POST', '/webapi/entry.cgi', body=body, headers=headers)
            status = connection.getresponse().status
        finally:
            connection.close()
        check(status == (200 if answered else 403),
              f'Host {host}, Origin {origin}: HTTP {status}, expected {200 if answered else 403}')


def json_answer(method, status, headers, body):
    check(status == 200, f'{method}: HTTP {status}')
    check(headers.get('content-type', '').startswith('application/json'),
          f'{method}: content type {headers.get("content-type")!r}')
    try:
        answer = json.loads(body.decode('utf-8'))
    except (UnicodeDecodeError, ValueError):
        raise Failure(f'{method}: not JSON: {body[:200]!r}')
    check(isinstance(answer, dict) and isinstance(answer.get('success'), bool),
          f'{method}: not an answer: {answer!r}')
    return answer


def check_success(method, answer):
    check(answer['success'] is True and 'data' in answer, f'{method}: not a success: {answer!r}')
    return answer['data']


def check_error(method, answer, code):
    check(answer == {'success': False, 'error': {'code': code}},
          f'{method}: expected error {code}: {answer!r}')


def check_record(record):
    check(isinstance(record, dict) and set(record) == {'time', 'user', 'event', 'log_type', 'level'},
          f'list: malformed record {record!r}')
    check(all(isinstance(v, str) for v in record.values()), f'list: record member not a string {record!r}')
    check(record['log_type'] == 'drlog' and record['level'] in LEVEL_WORDS,
          f'list: record of unknown type or level {record!r}')
    check(re.fullmatch(TIME_TEXT, record['time']), f'list: malformed time {record!r}')


def check_list(data, offset, limit):
    check(isinstance(data, dict) and set(data) == {'log_list', 'total', 'offset', 'info_count',
                                                   'warn_count', 'error_count'},
          f'list: malformed data {str(data)[:200]}')
    page, total = data['log_list'], data['total']
    check(isinstance(page, list) and isinstance(total, int), 'list: malformed page or total')
    check(data['info_count'] + data['warn_count'] + data['error_count'] == total,
          f'list: counts do not add up to the total {total}')
    check(len(page) == max(0, min(limit, total - offset)), 'list: page of the wrong size')
    check(data['offset'] == offset + len(page), 'list: wrong next offset')
    for record in page:
        check_record(record)
    times = [record['time'] for record in page]
    check(times == sorted(times, reverse=True), 'list: page not newest first')


def check_export(status, headers, body, csv_type):
    check(status == 200, f'export: HTTP {status}')
    kind, extension = ('text/csv', 'csv') if csv_type else ('application/xxx', 'html')
    check(headers.get('content-type') == kind, f'export: content type {headers.get("content-type")!r}')
    disposition = headers.get('content-disposition', '')
    check(re.fullmatch(r'attachment; filename="load-\d{4}(-\d\d){5}\.' + extension + '"', disposition),
          f'export: content disposition {disposition!r}')
    text = body.decode('utf-8')
    if csv_type:
        lines = text.split('\r\n')
        check(lines[0] == 'Disaster Recovery Log' and lines[-1] == '', f'export: CSV title {lines[:1]!r}')
        rows = lines[1:-1]
        if rows:
            check(rows[0] == 'Level,Time,User,Event,', f'export: CSV heading {rows[0]!r}')
            rows = rows[1:]
        times = []
        for row in csv.reader(io.StringIO('\n'.join(rows))):
            check(len(row) == 4 and row[0] in LEVEL_WORDS.values() and re.fullmatch(TIME_TEXT, row[1]),
                  f'export: malformed CSV row {row!r}')
            times.append(row[1])
        check(len(times) == len(rows), 'export: CSV rows that did not read back one by one')
        check(times == sorted(times, reverse=True), 'export: CSV not newest first')
    else:
        check(text.startswith('<html><head>\n') and text.endswith('</table></body></html>'),
              'export: HTML document not whole')
        rows = re.findall(r'<tr><td align="logattr" >([^<]*)</td><td align="log_time" >([^<]*)</td>', text)
        check(len(rows) == text.count('<tr><td'), 'export: malformed HTML row')
        times = [row[1] for row in rows]
        check(times == sorted(times, reverse=True), 'export: HTML not newest first')


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.latency = {}

    def add(self, method, seconds):
        with self.lock:
            self.latency.setdefault(method, []).append(seconds)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Client:
    """One client: |requests| requests in a mix fixed by its seed. It owns
    target |index| when there is one and tracks what it last had
    acknowledged for it."""

    def __init__(self, index, port, auth, requests, seed, stats):
        self.index = index
        self.port = port
        self.auth = auth
        self.requests = requests
        self.random = random.Random(seed * 1000 + index)
        self.stats = stats
        self.target = TARGETS[index] if index < len(TARGETS) else None
        self.policy = None       # the last acknowledged policy parameters
        self.timezone = None     # the last acknowledged time zone
        self.runs = 0            # acknowledged sets that start a retention run
        self.error = None

    def call(self, method, params, api=None, via=None, intent=True):
        """|method| by |via|, by default POST for a change, else either;
        a change by POST carries the intent header unless |intent| is false."""
        api = api or (LOG_API if method in ('list', 'export', 'clear') else RETENTION_API)
        via = via or ('POST' if method in CHANGES else self.random.choice(('GET', 'POST')))
        headers = dict(self.auth)
        if method in CHANGES and intent:
            headers.update(INTENT)
        status, headers, body, seconds = send(self.port, via, api, method, params, headers)
        self.stats.add(method, seconds)
        return status, headers, body

    def one(self):
        roll = self.random.random()
        owner = self.target is not None
        if roll < 0.005:
            status, headers, body = self.call('clear', {})
            check(check_success('clear', json_answer('clear', status, headers, body)) is None,
                  'clear: data not null')
        elif roll < 0.35:
            offset = self.random.choice((0, 0, 5, 50, 400))
            limit = self.random.choice((10, 50, 100))
            params = {'offset': offset, 'limit': limit}
            if self.random.random() < 0.3:
                params['keyword'] = json.dumps(self.random.choice(('nightly', 'SEED', 'ok', 'zz')))
            if self.random.random() < 0.3:
                params['loglevel'] = json.dumps(self.random.choice(('3', '1,2', '2')))
            status, headers, body = self.call('list', params)
            check_list(check_success('list', json_answer('list', status, headers, body)), offset, limit)
        elif roll < 0.50:
            csv_type = self.random.random() < 0.5
            params = {'filename': '"load"', 'exporttype': '"csv"' if csv_type else '"html"',
                      'title': '"drlog_title"'}
            if self.random.random() < 0.3:
                params['keyword'] = '"nightly-1"'
            check_export(*self.call('export', params), csv_type)
        elif roll < 0.70 and owner:
            self.set_policy()
        elif roll < 0.78 and owner:
            self.set_timezone()
        elif roll < 0.80 and owner:
            self.refused_change()
        elif roll < 0.95:
            kind, name = self.random.choice(TARGETS)
            method = self.random.choice(('get', 'get', 'get_timezone'))
            status, headers, body = self.call(method, {'type': json.dumps(kind), 'name': json.dumps(name)})
            data = check_success(method, json_answer(method, status, headers, body))
            check(isinstance(data, dict) and data.get('prefix') == kind + '#' and data.get('name') == name,
                  f'{method}: answer of another target {data!r}')
        else:
            method = self.random.choice(('get', 'set', 'get_timezone', 'set_timezone'))
            status, headers, body = self.call(method, {'type': '"Share"'})
            check_error(method, json_answer(method, status, headers, body), 1001)

    def set_policy(self):
        kind, name = self.target
        counts = [self.random.randint(0, 50) for _ in range(5)]
        over = self.random.random() < 0.1
        if over:
            counts[0] = SNAPSHOT_LIMIT
        policy = {'policyType': self.random.choice((0, 0, 1, 2)),
                  'hourly': counts[0], 'daily': counts[1], 'weekly': counts[2],
                  'monthly': counts[3], 'yearly': counts[4],
                  'recently': self.random.randint(0, SNAPSHOT_LIMIT)}
        params = {'type': json.dumps(kind), 'name': json.dumps(name),
                  **{key: str(value) for key, value in policy.items()}}
        answer = json_answer('set', *self.call('set', params))
        if over:
            check_error('set', answer, 1003)
            return
        check(check_success('set', answer) is None, 'set: data not null')
        self.policy = policy
        if policy['policyType'] != 0:
            self.runs += 1

    def refused_change(self):
        """A change of the client's target sent by GET, or by POST without the
        intent header: refused, and the final check finds it changed nothing."""
        kind, name = self.target
        method, params = self.random.choice((
            ('set', {'policyType': '1', 'hourly': '0', 'daily': '0', 'weekly': '0', 'monthly': '0',
                     'yearly': '0', 'recently': '1'}),
            ('set_timezone', {'posixTz': '"UTC0"'}),
            ('clear', {})))
        if method != 'clear':
            params.update({'type': json.dumps(kind), 'name': json.dumps(name)})
        by_get = self.random.random() < 0.5
        status, headers, body = self.call(method, params, via='GET' if by_get else 'POST', intent=False)
        check(status == (405 if by_get else 403), f'{method} without intent: HTTP {status}')
        answer = json.loads(body.decode('utf-8'))
        check_error(method, answer, 111 if by_get else 112)

    def set_timezone(self):
        kind, name = self.target
        zone = self.random.choice(('UTC0', 'CET-1CEST,M3.5.0,M10.5.0/3', 'EST5EDT', 'JST-9'))
        params = {'type': json.dumps(kind), 'name': json.dumps(name), 'posixTz': json.dumps(zone)}
        answer = json_answer('set_timezone', *self.call('set_timezone', params))
        check(check_success('set_timezone', answer) is None, 'set_timezone: data not null')
        self.timezone = zone

    def run(self, deadline):
        try:
            for _ in range(self.requests):
                check(time.monotonic() < deadline, 'the load did not end in time')
                self.one()
        except Exception as error:  # reported by the main thread
            self.error = error


def append_records(server, stop, deadline, counter):
    """Appends records while the clients run: single records and batches."""
    i = 0
    while not stop.is_set() and time.monotonic() < deadline and i < 2000:
        if i % 4 == 3:
            batch = ''.join(f'{1 + j % 3}\t{int(time.time())}\tappender\tBatch {i} record {j}, '
                            f'task [nightly-{j % 3}].\n' for j in range(20))
            server.run_tool('log', 'import', '-', stdin=batch.encode())
            counter[0] += 20
        else:
            server.run_tool('log', 'add', ('info', 'warn', 'err')[i % 3], 'appender',
                            f'Appended record {i}, task [nightly-{i % 3}].')
            counter[0] += 1
        i += 1


# ---- final state ---------------------------------------------------------------

def check_final_state(server, clients, port):
    probe = Client(99, port, server.auth, 0, 0, Stats())
    for client in clients:
        if client.target is None:
            continue
        kind, name = client.target
        target = {'type': json.dumps(kind), 'name': json.dumps(name)}
        stored = check_success('get', json_answer('get', *probe.call('get', target)))
        if client.policy is None:
            expected = {'policyType': 0, 'hourly': 12, 'daily': 3, 'weekly': 1, 'monthly': 0,
                        'yearly': 0, 'recently': SNAPSHOT_LIMIT}
        else:
            expected = client.policy
        check(stored == {'prefix': kind + '#', 'name': name, **expected},
              f'the stored policy of {kind} {name} is {stored!r}, the last acknowledged {expected!r}')
        zone = check_success('get_timezone', json_answer('get_timezone', *probe.call('get_timezone', target)))
        check(zone == {'prefix': kind + '#', 'name': name, 'posixTz': client.timezone or ''},
              f'the stored time zone of {kind} {name} is {zone!r}, the last acknowledged {client.timezone!r}')

    runs = json.loads(server.run_tool('runs'))
    for client in clients:
        if client.target is None:
            continue
        kind, name = client.target
        mine = [run for run in runs if run['prefix'] == kind + '#' and run['name'] == name]
        check(len(mine) == client.runs,
              f'{kind} {name}: {client.runs} retention runs acknowledged, {len(mine)} recorded')
        check(all(run['policy'] is not None and run['outcome'] == 'target_present' for run in mine),
              f'{kind} {name}: a retention run without the stored policy or its target')

    dumped = server.run_tool('log', 'dump').count('\n')
    listed = check_success('list', json_answer('list', *probe.call('list', {'limit': 0})))
    check(listed['total'] == dumped, f'the log lists {listed["total"]} records, the store holds {dumped}')
    return len(runs), dumped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('--clients', type=int, default=8)
    parser.add_argument('--requests', type=int, default=500)
    parser.add_argument('--seed', type=int, default=1)
    args = parser.parse_args()

    reaper = Reaper()
    server = Server(reaper, os.path.realpath(args.build_dir))
    stats = None
    try:
        server.prepare()
        server.start()
        lighttpd = server.lighttpd_pid()
        # What the server's own start left to reap (a daemon's intermediate
        # process) is not counted among the retention runs.
        reaper.reap()
        reaped_before = reaper.reaped
        print(f'load: server on 127.0.0.1:{server.port}, state root {server.root}', flush=True)
        check_origins(server.port, server.auth)

        stats = Stats()
        clients = [Client(i, server.port, server.auth, args.requests, args.seed, stats)
                   for i in range(args.clients)]
        deadline = time.monotonic() + RUN_DEADLINE
        stop = threading.Event()
        appended = [0]
        appender_error = []

        def appender():
            try:
                append_records(server, stop, deadline, appended)
            except Exception as error:
                appender_error.append(error)

        appender_thread = threading.Thread(target=appender)
        threads = [threading.Thread(target=client.run, args=(deadline,)) for client in clients]
        began = time.perf_counter()
        appender_thread.start()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(max(1.0, deadline - time.monotonic() + 5))
        wall = time.perf_counter() - began
        stop.set()
        appender_thread.join(120)
        check(not any(thread.is_alive() for thread in threads), 'a client hung')
        check(not appender_thread.is_alive(), 'the appender hung')
        for client in clients:
            if client.error is not None:
                raise Failure(f'client {client.index}: {client.error}')
        if appender_error:
            raise Failure(f'appender: {appender_error[0]}')

        # The detached retention runs end by themselves; then only the
        # server may be left, and none of its children a zombie.
        settle = time.monotonic() + SETTLE_TIMEOUT
        while time.monotonic() < settle and set(processes_of_root(server.root)) - {lighttpd}:
            time.sleep(0.2)
        left = set(processes_of_root(server.root)) - {lighttpd}
        check(not left, f'processes left after the load: {sorted(left)}')
        reaper.reap()
        zombies = [pid for pid, state, ppid in processes() if state == 'Z' and ppid == lighttpd]
        check(not zombies, f'zombies of the server: {zombies}')
        detached = reaper.reaped - reaped_before

        runs, records = check_final_state(server, clients, server.port)
        leftovers = [name for name in os.listdir(os.path.join(server.root, 'tmp'))
                     if name.startswith('qumolog')] if os.path.isdir(os.path.join(server.root, 'tmp')) else []
        check(not leftovers, f'temporary log files left: {leftovers}')
        check(detached == runs, f'{runs} retention runs recorded, {detached} detached processes ended')

        print(f'load: {args.clients} clients x {args.requests} requests in {wall:.1f} s: '
              f'{args.clients * args.requests / wall:.1f} requests/s; {appended[0]} records appended, '
              f'{records} in the log at the end, {runs} retention runs')
        print(f'load: {"method":<13} {"requests":>8} {"p50 ms":>8} {"p99 ms":>8}')
        for method in ('list', 'export', 'get', 'set', 'get_timezone', 'set_timezone', 'clear'):
            values = stats.latency.get(method, [])
            if values:
                print(f'load: {method:<13} {len(values):>8} {percentile(values, 0.5) * 1000:>8.1f} '
                      f'{percentile(values, 0.99) * 1000:>8.1f}')
        print(f'load: {args.clients * args.requests} requests answered as expected')
        print('load: 1 passed, 0 failed')
        return 0
    except Failure as failure:
        print(f'load: FAILED: {failure}', file=sys.stderr)
        log = os.path.join(server.root, 'serve', 'cgi-error.log')
        if os.path.exists(log):
            with open(log, errors='replace') as errors:
                tail = errors.readlines()[-20:]
            if tail:
                print('load: the end of the CGI error log:\n' + ''.join(tail), file=sys.stderr)
        answered = sum(len(values) for values in stats.latency.values()) if stats else 0
        print(f'load: {answered} requests answered before the failure')
        print('load: 0 passed, 1 failed')
        return 1
    finally:
        try:
            server.stop()
        finally:
            reaper.stop()
            server.remove()


if __name__ == '__main__':
    sys.exit(main())
