#!/usr/bin/env python3
"""Queries a second with CLIENTS clients paging one log at once, each asking
for `list` limit 50 and walking its own offsets, for SECONDS each way:

  lighttpd      through the served appliance, with the login, one kept-alive
                connection per client (what the console does);
  host alone    the host program on the command line, QUMO_ROOT set, no
                lighttpd: its start, the dump and the query;
  query alone   the module's query on an already dumped file (qumo-bench
                --case list): neither the host nor the dump.

The differences per request are what lighttpd and the CGI, and the host and
the dump, cost. The cases take turns in three slices each, and the machine's
load over a minute (uptime's first figure) is shown with each, lowest to
highest.

usage: bench/paging_load.py [--records N] [--clients C] [--seconds S]
                            [--build-dir DIR]

It makes a log of N records (default 1,000,000) in a state root of its own,
serves it with scripts/serve on a free loopback port, and removes it all at
the end. Every loop is bounded in time and sends traffic to 127.0.0.1 only.
"""
import argparse
import base64
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SLICES = 3
API = 'api=QUMO.DisasterRecovery.Log&version=1&method=list&limit=50&offset='


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def load_average():
    """The machine's load over the last minute, as uptime shows it first."""
    with open('/proc/loadavg') as f:
        return float(f.read().split()[0])


def turns(root):
    """The host's turns for queries (QUMO_WEBAPI_MAX_QUERIES, else as many as
    the processors and the memory available hold, the log's files times 14
    each): with fewer turns than clients, some clients wait."""
    if os.environ.get('QUMO_WEBAPI_MAX_QUERIES'):
        return int(os.environ['QUMO_WEBAPI_MAX_QUERIES'])
    store = os.path.join(root, 'var', 'log', 'qumolog', 'drlog.db')
    size = sum(os.path.getsize(f) for f in (store, store + '-wal') if os.path.exists(f))
    with open('/proc/meminfo') as f:
        available = next(int(line.split()[1]) * 1024 for line in f if line.startswith('MemAvailable:'))
    return max(1, min(os.cpu_count(), available // max(256 << 20, 14 * size)))


def run_clients(clients, seconds, records, query):
    """Runs query(client, offset) in a loop on each of |clients| threads for
    |seconds|; answers the latency of every query that finished in time."""
    latencies = [[] for _ in range(clients)]
    failures = []
    deadline = time.monotonic() + seconds

    def walk(client):
        # Each client starts at its own place and pages on from there.
        offset = client * records // clients
        while time.monotonic() < deadline:
            start = time.monotonic()
            try:
                query(client, offset)
            except Exception as e:  # counted and shown, never hidden
                failures.append(str(e))
                return
            latencies[client].append(time.monotonic() - start)
            offset = (offset + 50) % records

    started = time.monotonic()
    threads = [threading.Thread(target=walk, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return [x for per in latencies for x in per], time.monotonic() - started, failures


def http_query(url, login):
    parts = urllib.parse.urlsplit(url)
    auth = 'Basic ' + base64.b64encode(login.encode()).decode()
    connections = {}

    def query(client, offset):
        conn = connections.get(client)
        if conn is None:
            conn = connections[client] = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
        body = API + str(offset)
        conn.request('POST', '/webapi/entry.cgi', body, {
            'Authorization': auth, 'Content-Type': 'application/x-www-form-urlencoded'})
        answer = conn.getresponse()
        text = answer.read()
        if answer.status != 200 or not text.startswith(b'{"success":true'):
            raise RuntimeError(f'HTTP {answer.status}: {text[:200]!r}')
    return query


def host_query(build, root):
    command = [os.path.join(build, 'bin', 'qumo-webapi'), '--module',
               os.path.join(build, 'lib', 'qumo', 'webapi', 'QUMO.DisasterRecovery.so')]
    env = dict(os.environ, QUMO_ROOT=root)

    def query(_client, offset):
        fields = (API + str(offset)).split('&')
        done = subprocess.run(command + fields, env=env, capture_output=True, check=False)
        if done.returncode != 0 or not done.stdout.startswith(b'{"success":true'):
            raise RuntimeError(f'qumo-webapi exit {done.returncode}: {done.stderr[-200:]!r}')
    return query


def dumped_query(build, dump, records):
    command = [os.path.join(build, 'bin', 'qumo-bench'), '--case', 'list', dump, str(records)]

    def query(_client, _offset):
        subprocess.run(command, check=True, capture_output=True)
    return query


def report(name, latencies, elapsed, failures, loads):
    load = f'{min(loads):.1f}-{max(loads):.1f}'
    if not latencies:
        print(f'| {name} | no query finished | | | | {load} |')
    else:
        ordered = sorted(latencies)
        p95 = ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))]
        print(f'| {name} | {len(latencies) / elapsed:.1f} | {statistics.median(ordered) * 1000:.0f} '
              f'| {p95 * 1000:.0f} | {len(latencies)} | {load} |')
    for failure in failures[:3]:
        print(f'  failed: {failure}')
    return statistics.median(latencies) if latencies else float('nan')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--records', type=int, default=1000000)
    parser.add_argument('--clients', type=int, default=8)
    parser.add_argument('--seconds', type=float, default=15)
    parser.add_argument('--build-dir', default=os.path.join(REPO, 'build'))
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    bench = os.path.join(build, 'bin', 'qumo-bench')
    base = tempfile.mkdtemp(prefix='qumo-paging-')
    # The host serves as an unprivileged account, which reads the state root.
    os.chmod(base, 0o755)
    root = os.path.join(base, 'root')
    os.mkdir(root, 0o755)
    serve = [os.path.join(REPO, 'scripts', 'serve'), '--no-build', '--build-dir', build, '--root', root]
    serving = False
    try:
        lines, dump = os.path.join(base, 'lines'), os.path.join(base, 'dump')
        subprocess.run([bench, '--case', 'generate', lines, str(args.records)], check=True)
        env = dict(os.environ, QUMO_ROOT=root)
        subprocess.run([bench, '--case', 'import', lines], check=True, env=env)
        subprocess.run([bench, '--case', 'dump', dump], check=True, env=env)
        port = free_port()
        subprocess.run(serve + ['--port', str(port), '--background'], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        serving = True
        with open(os.path.join(root, 'serve', 'login', 'password')) as f:
            login = 'admin:' + f.read().strip()
        url = f'http://127.0.0.1:{port}/'
        # The first query after an import readies the store's chunks: not timed.
        http_query(url, login)(0, 0)

        print(f'{args.clients} clients, list limit 50 walking offsets, {args.records:,} records, '
              f'{args.seconds:g} s each; cores {os.cpu_count()}, the host\'s turns about {turns(root)}')
        print('| case | queries/s | median ms | p95 ms | queries | load (1 min) |')
        print('|---|---|---|---|---|---|')
        # Each slice makes its queries anew: new connections, which lighttpd
        # has not closed for being idle.
        cases = [('lighttpd + login', lambda: http_query(url, login)),
                 ('host alone (command line)', lambda: host_query(build, root)),
                 ('query alone (dumped file)', lambda: dumped_query(build, dump, args.records))]
        # The cases take turns in slices, so that a change in the machine's
        # load falls on each of them alike.
        totals = {name: ([], 0.0, [], []) for name, _ in cases}
        for _ in range(SLICES):
            for name, make in cases:
                latencies, elapsed, failures, loads = totals[name]
                loads.append(load_average())
                more, took, failed = run_clients(args.clients, args.seconds / SLICES, args.records, make())
                loads.append(load_average())
                totals[name] = (latencies + more, elapsed + took, failures + failed, loads)
        medians = [report(name, *totals[name]) for name, _ in cases]
        print(f'per request (medians): lighttpd and the CGI {(medians[0] - medians[1]) * 1000:.0f} ms, '
              f'the host and the dump {(medians[1] - medians[2]) * 1000:.0f} ms')
    finally:
        if serving:
            subprocess.run(serve + ['--stop'], check=False, stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == '__main__':
    main()
