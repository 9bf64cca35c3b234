"""A FIFO in the specs folder, fetched by a page through the `spec` scheme: the fetch is
answered at once (404 for the FIFO, the index without it), and both sockets go on serving.
The page is the autocomplete window's, served from loopback (AUTOCOMPLETE_URL); it reports
each answer back to the server that served it."""

import os

import test_desktop_socket as ds
from attack_client import serves_new_session
from desktop_case import DesktopCase, wait_for
from test_hostile_settings import desktop_sock_serves

PAGE = b"""<!doctype html><script>
async function probe(name) {
  let result = "error";
  try { result = String((await fetch("spec://localhost/" + name)).status); } catch (e) {}
  await fetch("/report/" + name + "/" + result);
}
probe("fifo.js"); probe("index.json"); probe("git.js");
</script>"""


class SpecFifo(DesktopCase):
    def test_a_fifo_among_the_specs_is_answered_at_once(self):
        specs = os.path.join(self.home, "Library", "Application Support", "orvane-yelm", "specs")
        os.makedirs(specs)
        os.mkfifo(os.path.join(specs, "fifo.js"), 0o600)
        os.mkfifo(os.path.join(specs, "index.json"), 0o600)
        with open(os.path.join(specs, "git.js"), "w") as f:
            f.write("export default {};\n")
        server = ds.ReleaseServer()
        self.addCleanup(server.close)
        server.files["/"] = PAGE
        proc = self.launch(env=self.env(AUTOCOMPLETE_URL=server.url + "/"))
        self.socket_served(proc)

        def reports():
            return sorted(p for p in server.asked if p.startswith("/report/"))
        self.assertTrue(wait_for(lambda: len(reports()) == 3, within=60),
                        "the page's fetches were not all answered: %r" % server.asked)
        self.assertEqual(reports(), ["/report/fifo.js/404", "/report/git.js/200", "/report/index.json/200"])
        self.assertTrue(serves_new_session(self.socket_path, within=20), "remote.sock no longer serves")
        self.assertTrue(desktop_sock_serves(os.path.join(self.socket_folder, "desktop.sock")),
                        "desktop.sock no longer serves")
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    import unittest
    unittest.main()
