"""A minimal W3C WebDriver client over http.client: just what the desktop tests use."""
import http.client
import json
import time


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, port, host="127.0.0.1"):
        self.host = host
        self.port = port

    def request(self, method, path, body=None, timeout=60):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            payload = json.dumps(body) if body is not None else None
            connection.request(method, path, payload, {"Content-Type": "application/json"})
            response = connection.getresponse()
            data = json.loads(response.read() or b"null")
        finally:
            connection.close()
        if response.status >= 400:
            raise WebDriverError(f"{method} {path}: {response.status} {data}")
        return data["value"] if isinstance(data, dict) and "value" in data else data

    def wait_ready(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.request("GET", "/status", timeout=2)
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def new_session(self, binary, args):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self.request("POST", "/session", capabilities)
        return Session(self, value["sessionId"])


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def _call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def url(self):
        return self._call("GET", "/url")

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling done(value); done is the last argument."""
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self._call("POST", "/execute/async", {"script": body, "args": list(args)})

    def set_script_timeout(self, milliseconds):
        self._call("POST", "/timeouts", {"script": milliseconds})

    def close(self):
        try:
            self._call("DELETE", "", timeout=10)
        except (OSError, WebDriverError):
            pass
