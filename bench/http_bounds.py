#!/usr/bin/env python3
"""Measures, over HTTP against a server that qumo-serve runs, how the bounds
of a request hold up against clients that misbehave:

  leave    a GET and a POST list of every record whose client leaves once
           the query has started: how long until its worker is gone and its
           dump removed;
  kill     the host of such a request killed outright: how long until its
           worker is gone, its turn free and its dump removed;
  trickle  a few hundred connections that send their request a byte now and
           then: how long a normal request takes meanwhile;
  unread   clients that ask for every record and never read: what lighttpd
           holds for them (its resident memory);
  slowloris  (only when asked with --only slowloris) processes of one
           unprivileged account (nobody, when run as root) holding
           connections that send a header line every few seconds and never
           end their header: how long a logged-in request takes meanwhile,
           and how many connections lighttpd holds.

  turns    clients that ask for every record and never read: how long their
           work holds the turns, and how fast other queries are answered
           once it is done while those clients still do not read, against
           the same queries with no such clients.

usage: bench/http_bounds.py URL ROOT [--trickle N] [--unread N] [--turns N]
                            [--only leave|kill|trickle|unread|turns|slowloris]
                            [--slow-processes N] [--slow-connections N]
                            [--slow-every S] [--slow-seconds S]
  URL   the server's address, such as http://127.0.0.1:8080/
  ROOT  its state root, whose tmp/ and run/ this script watches (as root);
        the requests log in with the account qumo-serve made for it

For instance, as root:
  scripts/serve --root /tmp/slow-root --port 28080 --background
  bench/http_bounds.py http://127.0.0.1:28080/ /tmp/slow-root --only slowloris

Every loop is bounded in count and time, and traffic goes to URL only,
which must be on the loopback interface.
"""
import argparse
import base64
import fcntl
import glob
import os
import pwd
import resource
import select
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

LIST_ALL = 'api=QUMO.DisasterRecovery.Log&version=1&method=list&limit=-1'
LIST_ONE = 'api=QUMO.DisasterRecovery.Log&version=1&method=list&limit=1'


def wait_for(done, bound=60.0, step=0.002):
    """Seconds until done() held, or None when the bound passed."""
    start = time.monotonic()
    while time.monotonic() - start < bound:
        if done():
            return time.monotonic() - start
        time.sleep(step)
    return None


def dumps(root):
    return glob.glob(os.path.join(root, 'tmp', 'qumolog*'))


# The pid of the server's lighttpd, set by main: the hosts counted are its
# descendants alone, whatever else runs on the machine.
LIGHTTPD = 0


def below_server(pid):
    while pid > 1:
        pid = parent_of(pid)
        if pid == LIGHTTPD:
            return True
    return False


def hosts():
    """Pids of the host program's processes below the server."""
    found = []
    for stat in glob.glob('/proc/[0-9]*/stat'):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        pid = int(stat.split('/')[2])
        if ('(qumo-webapi)' in text and text[text.rindex(')') + 2] != 'Z'
                and below_server(pid)):
            found.append(pid)
    return found


def parent_of(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            text = f.read()
    except OSError:
        return -1
    return int(text[text.rindex(')') + 2:].split()[1])


def turns_free(root):
    files = glob.glob(os.path.join(root, 'run', '*', 'turn.*'))
    for name in files:
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return False
        finally:
            os.close(fd)
    return bool(files)


# The login of the server's account, 'admin:PASSWORD', set by main.
LOGIN = ''


def request_bytes(url, via, fields):
    parts = urllib.parse.urlsplit(url)
    host = f'{parts.hostname}:{parts.port}'
    auth = 'Authorization: Basic ' + base64.b64encode(LOGIN.encode()).decode() + '\r\n'
    if via == 'GET':
        return (f'GET /webapi/entry.cgi?{fields} HTTP/1.1\r\nHost: {host}\r\n{auth}\r\n').encode()
    return (f'POST /webapi/entry.cgi HTTP/1.1\r\nHost: {host}\r\n{auth}'
            'Content-Type: application/x-www-form-urlencoded\r\n'
            f'Content-Length: {len(fields)}\r\n\r\n{fields}').encode()


def connect(url):
    parts = urllib.parse.urlsplit(url)
    return socket.create_connection((parts.hostname, parts.port), timeout=30)


def measure_leave(url, root):
    for via in ('GET', 'POST'):
        before = set(hosts())
        client = connect(url)
        client.sendall(request_bytes(url, via, LIST_ALL))
        if wait_for(lambda: dumps(root)) is None:
            print(f'leave {via}: the query never started')
            continue
        mine = set(hosts()) - before
        client.close()
        gone = wait_for(lambda: not (set(hosts()) & mine) and not dumps(root))
        print(f'leave {via}: worker gone and dump removed {gone:.3f} s after the client closed'
              if gone is not None else f'leave {via}: still running after 60 s')


def measure_kill(url, root):
    before = set(hosts())
    client = connect(url)
    client.sendall(request_bytes(url, 'GET', LIST_ALL))
    if wait_for(lambda: dumps(root)) is None:
        print('kill: the query never started')
        return
    mine = set(hosts()) - before
    # The host is the one of them whose parent is none of them (lighttpd).
    host = next(pid for pid in mine if parent_of(pid) not in mine)
    os.kill(host, signal.SIGKILL)
    gone = wait_for(lambda: not (set(hosts()) & mine) and turns_free(root) and not dumps(root))
    client.close()
    print(f'kill: worker gone, turn free and dump removed {gone:.3f} s after the host was killed'
          if gone is not None else 'kill: still running after 60 s')


def timed_request(url, fields=LIST_ONE, answer=None, limit=30):
    """Seconds the request took and its HTTP status; the body goes into
    answer (a list) when one is given."""
    start = time.monotonic()
    # The login goes on standard input, so that no process list shows it.
    result = subprocess.run(['curl', '-sS', '-o', '-', '-w', '\n%{http_code}',
                             '--max-time', str(limit), '--noproxy', '*', '--config', '-',
                             url + 'webapi/entry.cgi?' + fields],
                            input=f'user = "{LOGIN}"\n', capture_output=True, text=True,
                            check=False)
    took = time.monotonic() - start
    body, _, status = result.stdout.rpartition('\n')
    if answer is not None:
        answer.append(body)
    return took, status


def measure_trickle(url, count):
    parts = urllib.parse.urlsplit(url)
    start_line = f'GET / HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n'.encode()
    open_sockets = []
    for _ in range(count):
        try:
            s = connect(url)
            s.setblocking(False)
            s.send(start_line)
            open_sockets.append(s)
        except OSError:
            break
    print(f'trickle: {len(open_sockets)} connections open')
    worst = 0.0
    deadline = time.monotonic() + 30
    rounds = 0
    while time.monotonic() < deadline:
        for s in open_sockets:
            try:
                s.send(b'X')
            except OSError:
                pass
        took, status = timed_request(url)
        worst = max(worst, took)
        rounds += 1
        time.sleep(1)
    alive = 0
    for s in open_sockets:
        try:
            s.send(b'X')
            alive += 1
        except OSError:
            pass
        s.close()
    print(f'trickle: {rounds} normal requests over 30 s, the slowest {worst:.3f} s '
          f'(HTTP {status}); {alive} trickling connections still open at the end')


def lighttpd_rss(root):
    with open(os.path.join(root, 'serve', 'lighttpd.pid')) as f:
        pid = int(f.read())
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) // 1024
    return -1


def measure_unread(url, root, count):
    before = lighttpd_rss(root)
    clients = []
    for _ in range(count):
        s = connect(url)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(request_bytes(url, 'GET', LIST_ALL))
        clients.append(s)
    peak = before
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        peak = max(peak, lighttpd_rss(root))
        time.sleep(0.5)
    took, status = timed_request(url)
    for s in clients:
        s.close()
    print(f'unread: {count} clients that never read: lighttpd {before} MiB before, '
          f'at most {peak} MiB over 40 s; a normal request meanwhile {took:.3f} s (HTTP {status})')


def become_unprivileged():
    """As root, takes nobody's ids for good; otherwise stays as it is."""
    if os.geteuid() != 0:
        return
    account = pwd.getpwnam('nobody')
    os.setgroups([])
    os.setresgid(account.pw_gid, account.pw_gid, account.pw_gid)
    os.setresuid(account.pw_uid, account.pw_uid, account.pw_uid)


def still_open(s):
    """Whether lighttpd has neither closed the connection nor answered."""
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) is None
    except BlockingIOError:
        return True
    except OSError:
        return False


def hold_slow_connections(url, count, every, seconds, report):
    """A child's part: |count| connections that each send a request line
    and then a header line every |every| seconds for |seconds|; writes how
    many connected, then how many were still open at the end."""
    become_unprivileged()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    parts = urllib.parse.urlsplit(url)
    address = (parts.hostname, parts.port)
    start_line = f'GET / HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n'.encode()
    pending = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(address)
        pending.append(s)
    connected = []
    deadline = time.monotonic() + 30
    while pending and time.monotonic() < deadline:
        _, writable, _ = select.select([], pending[:1000], [], 1.0)
        for s in writable:
            pending.remove(s)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                try:
                    s.send(start_line)
                    connected.append(s)
                except OSError:
                    s.close()
            else:
                s.close()
    os.write(report, f'{len(connected)}\n'.encode())
    end = time.monotonic() + seconds
    line = 0
    while time.monotonic() < end:
        time.sleep(min(every, max(0.0, end - time.monotonic())))
        for s in connected:
            try:
                s.send(f'X-Slow-{line}: a\r\n'.encode())
            except OSError:
                pass
        line += 1
    alive = sum(1 for s in connected if still_open(s))
    os.write(report, f'{alive}\n'.encode())
    os._exit(0)


def lighttpd_sockets(root):
    """The sockets lighttpd holds open, or -1 when it cannot be seen."""
    try:
        with open(os.path.join(root, 'serve', 'lighttpd.pid')) as f:
            pid = int(f.read())
        fd_dir = f'/proc/{pid}/fd'
        return sum(1 for fd in os.listdir(fd_dir)
                   if os.readlink(os.path.join(fd_dir, fd)).startswith('socket:'))
    except (OSError, ValueError):
        return -1


def measure_slowloris(url, root, processes, per_process, every, seconds):
    children = []
    for _ in range(processes):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(read_end)
            try:
                hold_slow_connections(url, per_process, every, seconds, write_end)
            finally:
                os._exit(1)
        os.close(write_end)
        children.append((pid, os.fdopen(read_end)))
    connected = sum(int(report.readline() or 0) for _, report in children)
    print(f'slowloris: {processes} processes of one account connected {connected} of '
          f'{processes * per_process} connections, a header line each every {every:g} s')
    times = []
    statuses = {}
    held = 0
    # Every request ends before the slow connections do (curl gives up
    # after 10 s).
    end = time.monotonic() + seconds - 12
    while time.monotonic() < end:
        held = max(held, lighttpd_sockets(root))
        took, status = timed_request(url, limit=10)
        times.append(took)
        statuses[status] = statuses.get(status, 0) + 1
        time.sleep(1)
    alive = sum(int(report.readline() or 0) for _, report in children)
    for pid, report in children:
        report.close()
        os.waitpid(pid, 0)
    times.sort()
    if times:
        print(f'slowloris: {len(times)} logged-in requests over {seconds - 12:g} s: '
              f'median {times[len(times) // 2]:.3f} s, slowest {times[-1]:.3f} s, '
              f'{sum(1 for t in times if t > 2)} over 2 s; statuses {statuses}')
    print(f'slowloris: lighttpd held at most {held} sockets meanwhile; {alive} slow '
          f'connections were still open after {seconds:g} s')
    try:
        with open(os.path.join(root, 'serve', 'error.log')) as f:
            limit = sum(1 for line in f if 'connection limit reached' in line)
        print(f'slowloris: lighttpd logged "connection limit reached" {limit} times')
    except OSError:
        pass


def guards():
    """Pids of the host processes whose parent is a host too: the guards
    and workers of the queries at work."""
    mine = set(hosts())
    return [pid for pid in mine if parent_of(pid) in mine]


def timed_queries(url, count):
    """The seconds of count queries of one record, one after the other, and
    how many were answered with success."""
    times = []
    served = 0
    for _ in range(count):
        body = []
        took, _ = timed_request(url, LIST_ONE, body)
        times.append(took)
        served += '"success":true' in body[0]
    return times, served


def describe(times):
    ordered = sorted(times)
    return (f'median {ordered[len(ordered) // 2]:.3f} s, slowest {ordered[-1]:.3f} s')


def measure_turns(url, root, count, queries=10):
    alone, alone_served = timed_queries(url, queries)
    print(f'turns: {queries} queries of one record alone: {describe(alone)}, '
          f'{alone_served} answered')
    before = set(hosts())
    clients = []
    started = time.monotonic()
    for _ in range(count):
        s = connect(url)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(request_bytes(url, 'GET', LIST_ALL))
        clients.append(s)
    # Their work is done once none of them has a guard or worker left and
    # every turn is free; their hosts then only wait for their readers.
    if wait_for(lambda: len(set(hosts()) - before) >= count, bound=60) is None:
        print('turns: not every query of the clients started')
    # Meanwhile other queries wait for a turn like any query behind work.
    during, during_served = [], 0
    deadline = time.monotonic() + 600
    while (guards() or not turns_free(root)) and time.monotonic() < deadline:
        body = []
        took, _ = timed_request(url, LIST_ONE, body)
        during.append(took)
        during_served += '"success":true' in body[0]
    if guards() or not turns_free(root):
        print('turns: the clients\' queries still work after 600 s')
    else:
        print(f'turns: {count} queries of every record, never read: their work held '
              f'the turns {time.monotonic() - started:.1f} s; {len(during)} queries of one '
              f'record meanwhile: {describe(during) if during else "none"}, '
              f'{during_served} answered')
    waiting = len(set(hosts()) - before)
    beside, beside_served = timed_queries(url, queries)
    still = len(set(hosts()) - before)
    print(f'turns: {queries} queries of one record beside them: {describe(beside)}, '
          f'{beside_served} answered; {waiting} of their hosts waited for a reader '
          f'before, {still} after')
    for s in clients:
        s.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('url')
    parser.add_argument('root')
    parser.add_argument('--trickle', type=int, default=300)
    parser.add_argument('--unread', type=int, default=8)
    parser.add_argument('--turns', type=int, default=16)
    parser.add_argument('--only', choices=['leave', 'kill', 'trickle', 'unread', 'turns', 'slowloris'])
    parser.add_argument('--slow-processes', type=int, default=9)
    parser.add_argument('--slow-connections', type=int, default=1000)
    parser.add_argument('--slow-every', type=float, default=4.0)
    parser.add_argument('--slow-seconds', type=float, default=60.0)
    args = parser.parse_args()
    if urllib.parse.urlsplit(args.url).hostname not in ('127.0.0.1', 'localhost'):
        sys.exit('http_bounds: the server must be on the loopback interface')
    global LOGIN, LIGHTTPD
    with open(os.path.join(args.root, 'serve', 'lighttpd.pid')) as pid:
        LIGHTTPD = int(pid.read())
    with open(os.path.join(args.root, 'serve', 'login', 'password')) as password:
        LOGIN = 'admin:' + password.read().strip()
    if args.only in (None, 'leave'):
        measure_leave(args.url, args.root)
    if args.only in (None, 'kill'):
        measure_kill(args.url, args.root)
    if args.only in (None, 'trickle'):
        measure_trickle(args.url, args.trickle)
    if args.only in (None, 'unread'):
        measure_unread(args.url, args.root, args.unread)
    if args.only in (None, 'turns'):
        measure_turns(args.url, args.root, args.turns)
    if args.only == 'slowloris':
        measure_slowloris(args.url, args.root, args.slow_processes, args.slow_connections,
                          args.slow_every, args.slow_seconds)


if __name__ == '__main__':
    main()
