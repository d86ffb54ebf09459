#!/usr/bin/python3
"""An S3 peer for the S3 host's tests, with botocore's SigV4 as the signer.

  s3_peer.py sign CASES_FILE
      for each case of the JSON array (url, region, access_key, secret,
      amz_date, body: bytes as the code points 0 to 255), prints in a JSON array the canonical request, the
      string to sign and the Authorization botocore makes for a PUT of the
      body at that moment, signing host, x-amz-content-sha256 and x-amz-date.
  s3_peer.py serve PORT_FILE BUCKET REGION ACCESS_KEY SECRET [CERT KEY]
      an object store on 127.0.0.1 (TLS with CERT and KEY): a PUT whose
      signature botocore makes again from what arrived is kept, GET gives
      it back; a refusal is S3's XML error. The port goes to PORT_FILE.
"""

import datetime
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import unittest.mock
from xml.sax.saxutils import escape

import botocore.auth
import botocore.awsrequest
import botocore.credentials

TIMESTAMP = "%Y%m%dT%H%M%SZ"


def signed(url, host, body, region, access_key, secret, amz_date):
    """botocore's signing of a PUT at `amz_date`: (canonical request,
    string to sign, Authorization)."""
    at = datetime.datetime.strptime(amz_date, TIMESTAMP)

    class Frozen(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return at

    request = botocore.awsrequest.AWSRequest(method="PUT", url=url, data=body)
    if host is not None:
        request.headers["Host"] = host
    signer = botocore.auth.S3SigV4Auth(
        botocore.credentials.Credentials(access_key, secret), "s3", region)
    seen = {}
    canonical = signer.canonical_request
    def keep(req):
        seen["canonical"] = canonical(req)
        return seen["canonical"]
    signer.canonical_request = keep
    with unittest.mock.patch.object(botocore.auth.datetime, "datetime", Frozen):
        signer.add_auth(request)
    return (seen["canonical"], signer.string_to_sign(request, seen["canonical"]),
            request.headers["Authorization"])


def sign(cases_file):
    with open(cases_file, encoding="utf-8") as f:
        cases = json.load(f)
    out = []
    for c in cases:
        canonical, to_sign, authorization = signed(
            c["url"], None, c["body"].encode("latin-1"), c["region"], c["access_key"], c["secret"],
            c["amz_date"])
        out.append({"canonical_request": canonical, "string_to_sign": to_sign,
                    "authorization": authorization})
    print(json.dumps(out))


def serve(port_file, bucket, region, access_key, secret, cert=None, key=None):
    objects = {}
    scheme = "https" if cert else "http"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", kind="application/xml"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("x-amz-request-id", "0123456789ABCDEF")
            self.end_headers()
            self.wfile.write(body)

        def error(self, status, code, message, **extra):
            more = "".join(f"<{k}>{escape(v)}</{k}>" for k, v in extra.items())
            self.answer(status, (
                '<?xml version="1.0" encoding="UTF-8"?>\n'
                f"<Error><Code>{code}</Code><Message>{escape(message)}</Message>{more}"
                "<RequestId>0123456789ABCDEF</RequestId></Error>").encode())

        def do_GET(self):
            if self.path in objects:
                kind, body = objects[self.path]
                self.answer(200, body, kind)
            else:
                self.error(404, "NoSuchKey", "The specified key does not exist.")

        def do_PUT(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if not self.path.startswith(f"/{bucket}/"):
                return self.error(404, "NoSuchBucket", "The specified bucket does not exist")
            auth = self.headers.get("Authorization", "")
            amz_date = self.headers.get("x-amz-date", "")
            if not auth.startswith(f"AWS4-HMAC-SHA256 Credential={access_key}/"):
                return self.error(403, "InvalidAccessKeyId",
                                  "The AWS Access Key Id you provided does not exist in our records.")
            if hashlib.sha256(body).hexdigest() != self.headers.get("x-amz-content-sha256"):
                return self.error(400, "XAmzContentSHA256Mismatch",
                                  "The provided 'x-amz-content-sha256' header does not match what was computed.")
            try:
                at = datetime.datetime.strptime(amz_date, TIMESTAMP)
            except ValueError:
                return self.error(403, "AccessDenied", "AWS authentication requires a valid Date or x-amz-date header")
            if abs((datetime.datetime.utcnow() - at).total_seconds()) > 900:
                return self.error(403, "RequestTimeTooSkewed",
                                  "The difference between the request time and the current time is too large.")
            canonical, to_sign, expected = signed(
                f"{scheme}://{self.headers['Host']}{self.path}", self.headers["Host"], body,
                region, access_key, secret, amz_date)
            if auth != expected:
                return self.error(403, "SignatureDoesNotMatch",
                                  "The request signature we calculated does not match the signature you provided. "
                                  "Check your key and signing method.",
                                  AWSAccessKeyId=access_key, StringToSign=to_sign,
                                  CanonicalRequest=canonical)
            objects[self.path] = (self.headers.get("Content-Type", "binary/octet-stream"), body)
            self.send_response(200)
            self.send_header("ETag", '"' + hashlib.md5(body).hexdigest() + '"')
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "sign":
        sign(sys.argv[2])
    else:
        serve(*sys.argv[2:])
