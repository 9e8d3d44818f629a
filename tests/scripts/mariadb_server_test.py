"""scripts/mariadb-server run for real: private MariaDB servers on 127.0.0.1, each in a data folder
of a temporary folder, stopped at the end of each case.

Many such servers run side by side in a test run, and a MariaDB server deletes every file named
#sql* in its temporary folder as it starts: one starting must leave alone the temporary tables
another server has open in the system's temporary folder.
"""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest
import uuid

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = SOURCE_DIR / "scripts" / "mariadb-server"


class MariaDbServerTest(unittest.TestCase):
    def setUp(self):
        # Short, for the server's socket path.
        self._tmp = tempfile.TemporaryDirectory(prefix="mdb-")
        self.addCleanup(self._tmp.cleanup)
        self.tmp = pathlib.Path(os.path.realpath(self._tmp.name))

    def server(self, command, data, env=None):
        run = subprocess.run(["bash", str(SCRIPT), command, str(data)],
                             env=dict(os.environ, **(env or {})), capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, f"{command}: {run.stderr}")

    def start(self, data, **env):
        self.addCleanup(self.server, "stop", data)
        self.server("start", data, env)

    def value(self, data, sql):
        run = subprocess.run(["bash", str(SCRIPT), "sql", str(data), "-N", "-B", "-e", sql],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.strip()

    def planted(self):
        """A file as another server's on-disk temporary table, in the system's temporary folder."""
        path = pathlib.Path(tempfile.gettempdir()) / f"#sql-temptable-{uuid.uuid4().hex}-5-13.MAI"
        path.write_bytes(b"another server's rows")
        self.addCleanup(path.unlink, missing_ok=True)
        return path

    def assert_keeps_to_its_folder(self, data):
        other = self.planted()
        self.start(data)
        self.assertTrue(other.exists(), f"the start of {data} deleted {other}")
        tmpdir = pathlib.Path(os.path.realpath(self.value(data, "SELECT @@tmpdir")))
        self.assertTrue(tmpdir.is_relative_to(data), f"@@tmpdir is {tmpdir}")
        self.assertTrue(tmpdir.is_dir())
        # Its folder is not taken for a database (the tests drop every database they do not know).
        self.assertNotIn(tmpdir.name, self.value(data, "SHOW DATABASES").split())

    def test_start_leaves_other_servers_temporary_tables(self):
        made = self.tmp / "made"
        with self.subTest("a data folder made by the start"):
            self.assert_keeps_to_its_folder(made)
        self.server("stop", made)
        # As the tests take a prepared data folder: copied whole. One prepared before the folder of
        # temporary files existed has none.
        copy = self.tmp / "copy"
        subprocess.run(["cp", "-a", str(made), str(copy)], check=True)
        for name in ("port", "mariadbd.pid"):
            (copy / name).unlink(missing_ok=True)
        shutil.rmtree(copy / "tmp", ignore_errors=True)
        with self.subTest("a copied data folder"):
            self.assert_keeps_to_its_folder(copy)

    def test_durable_server_syncs_every_commit(self):
        data = self.tmp / "data"
        self.start(data)
        self.assertEqual(self.value(data, "SELECT @@innodb_flush_log_at_trx_commit"), "0")
        self.server("stop", data)
        self.start(data, SIGNWALL_DB_DURABLE="1")
        self.assertEqual(self.value(data, "SELECT @@innodb_flush_log_at_trx_commit"), "1")


if __name__ == "__main__":
    unittest.main()
