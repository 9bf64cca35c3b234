"""Requests a hostile page can make of yelm_desktop, each bounded (under Xvfb with openbox and a
D-Bus session; the page is the autocomplete window's, served from loopback).

History queries that would run for ever (ten of them, as many as the database has
connections), a blob of 50 MB and a million rows each end with a clear error within the
query's deadline, the local state still answers meanwhile, and a blob comes back as its
numbers. File reads of /proc/self/pagemap (whose size the system does not report) and of a
200 MB file end with an error naming the limit. Throughout, the desktop's memory stays within
a bound; afterwards both sockets and the page are served and SIGTERM ends it within a few
seconds."""

import os
import time
import unittest

from hostile_case import CasePage, HostileCase

# Ten rows as a subquery; joined with itself it makes 10^n rows without touching a table.
TEN = "(SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 " \
      "UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9 UNION ALL SELECT 10)"
FOREVER = "SELECT count(*) AS n FROM " + ", ".join("%s t%d" % (TEN, i) for i in range(14))
MILLION_ROWS = "SELECT 1 AS x FROM " + ", ".join("%s t%d" % (TEN, i) for i in range(6))

HISTORY_SCRIPT = """
var HISTORY = 140, GET_STATE = 128, HISTORY_ANSWER = 115, STATE_ANSWER = 110;
function rows(a) { return P.text(P.decode(a.fields[HISTORY_ANSWER][0])[1][0]); }
function query(name, sql) { return timed(name, HISTORY, [P.str(1, sql)], rows); }
async function run() {
  var forever = [];
  for (var i = 0; i < 10; i++) forever.push(query('forever', %(forever)s));
  // Asked while every connection runs a query that never ends by itself.
  await new Promise(function (r) { setTimeout(r, 300); });
  await timed('state', GET_STATE, [P.str(1, 'page.none')], function (a) {
    return P.text(P.decode(a.fields[STATE_ANSWER][0])[1][0]);
  });
  await Promise.all(forever);
  await query('zeroblob', 'SELECT zeroblob(50000000) AS b');
  await query('rows', %(rows)s);
  await query('blob', "SELECT x'0102ff' AS b, 'a' AS a");
  await ping();
}
""" % {"forever": repr(FOREVER), "rows": repr(MILLION_ROWS)}

FILE_SCRIPT = """
var READ_FILE = 104, READ_ANSWER = 102;
function read(name, path, binary) {
  return timed(name, READ_FILE, [P.msg(1, [P.str(1, path)]), P.bool(2, binary)], function (a) {
    var content = P.decode(a.fields[READ_ANSWER][0]);
    return content[2] ? P.text(content[2][0]) : content[1][0].length;
  });
}
async function run() {
  await read('pagemap', '/proc/self/pagemap', true);
  await read('big', %(big)s, false);
  await read('small', %(small)s, false);
  await ping();
}
"""


class HostilePageRequests(HostileCase):
    def start(self, script):
        page = self.enterContext(CasePage(script))
        proc = self.launch(env=self.env(AUTOCOMPLETE_URL=page.url + "/", YELM_LOG_LEVEL="info"))
        self.socket_served(proc)
        self.start_watch(proc)
        return page, proc

    def test_history_queries_are_bounded_in_time_rows_and_bytes(self):
        page, proc = self.start(HISTORY_SCRIPT)
        started = time.monotonic()
        state = self.wait_bounded(lambda: page.get("state"), 20, "the local state's answer")
        self.assertEqual(state[0].get("error"), None, state)
        self.assertEqual(state[0]["value"], "null")
        forever = self.wait_bounded(lambda: len(page.get("forever")) == 10 and page.get("forever"), 20,
                                    "the answers to the endless queries")
        self.assertLess(time.monotonic() - started, 15)
        for answer in forever:
            self.assertEqual(answer["error"], "Failed querying history: query ran longer than 3 seconds")
        zeroblob = self.wait_bounded(lambda: page.get("zeroblob"), 20, "the answer to the 50 MB blob")[0]
        self.assertRegex(zeroblob["error"] or "", r"^Failed querying history: string or blob too big")
        rows = self.wait_bounded(lambda: page.get("rows"), 20, "the answer to a million rows")[0]
        self.assertEqual(rows["error"], "Failed querying history: query answered more than 100000 rows")
        blob = self.wait_bounded(lambda: page.get("blob"), 20, "the answer to a small blob")[0]
        self.assertEqual(blob.get("value"), '[{"a":"a","b":[1,2,255]}]', blob)
        self.assertEqual(page.get("failed"), [])
        self.assert_sound(proc, page)
        print("history: peak memory growth %d MiB, quit in %.1f s" % (self.peak_memory_mib, self.quit_seconds))

    def test_file_reads_stop_at_the_limit(self):
        big = os.path.join(self.home, "big.txt")
        with open(big, "wb") as f:
            f.truncate(200 << 20)  # sparse: 200 MB of zero bytes, which are valid text
        small = os.path.join(self.home, "small.txt")
        with open(small, "w") as f:
            f.write("small and whole")
        page, proc = self.start(FILE_SCRIPT % {"big": repr(big), "small": repr(small)})
        pagemap = self.wait_bounded(lambda: page.get("pagemap"), 20, "the answer for /proc/self/pagemap")[0]
        self.assertEqual(pagemap["error"], "/proc/self/pagemap is larger than 33554432 bytes")
        answer = self.wait_bounded(lambda: page.get("big"), 20, "the answer for a 200 MB file")[0]
        self.assertEqual(answer["error"], big + " is larger than 33554432 bytes")
        answer = self.wait_bounded(lambda: page.get("small"), 20, "the answer for a small file")[0]
        self.assertEqual(answer.get("value"), "small and whole", answer)
        self.assertEqual(page.get("failed"), [])
        self.assert_sound(proc, page)
        print("file reads: peak memory growth %d MiB, quit in %.1f s" % (self.peak_memory_mib, self.quit_seconds))


if __name__ == "__main__":
    unittest.main()
