#!/usr/bin/env python3
"""The main job's local object store.

Starts moto_server on a free loopback port with signature checking (only the
first three calls, which create the user, its key and its policy, go
unsigned), creates the bucket with the new key in the region that
TOVIK_S3_REGION names (else us-east-1), and prints shell assignments for the
tool's store settings and the server's process id. The server runs in a
session of its own; the caller stops it by that process id.
"""
import json
import os
import socket
import subprocess
import sys
import time

import boto3

log_path = sys.argv[1]
bucket = "ostrax-demo"
# The bucket's region: its requests are signed for it, the tool's as well.
region = os.environ.get("TOVIK_S3_REGION", "").strip() or "us-east-1"

with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]

env = dict(os.environ, INITIAL_NO_AUTH_ACTION_COUNT="3")
with open(log_path, "ab") as log:
    server = subprocess.Popen(["moto_server", "-H", "127.0.0.1", "-p", str(port)], env=env, stdout=log,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)

deadline = time.monotonic() + 60
while True:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        break
    except OSError:
        if server.poll() is not None or time.monotonic() > deadline:
            sys.exit(f"moto_server did not start (see {log_path})")
        time.sleep(0.2)

endpoint = f"http://127.0.0.1:{port}"
iam = boto3.client("iam", endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id="bootstrap",
                   aws_secret_access_key="bootstrap")
iam.create_user(UserName="main-job")
key = iam.create_access_key(UserName="main-job")["AccessKey"]
policy = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}
iam.put_user_policy(UserName="main-job", PolicyName="allow-all", PolicyDocument=json.dumps(policy))

s3 = boto3.client("s3", endpoint_url=endpoint, region_name=region, aws_access_key_id=key["AccessKeyId"],
                  aws_secret_access_key=key["SecretAccessKey"])
if region == "us-east-1":
    s3.create_bucket(Bucket=bucket)
else:
    s3.create_bucket(Bucket=bucket, CreateBucketConfiguration={"LocationConstraint": region})

print(f"STORE_PID={server.pid}")
print(f"export TOVIK_S3_ENDPOINT={endpoint}")
print(f"export TOVIK_S3_ACCESS_KEY={key['AccessKeyId']}")
print(f"export TOVIK_S3_SECRET_KEY={key['SecretAccessKey']}")
print(f"export TOVIK_S3_BUCKET={bucket}")
print(f"export TOVIK_S3_REGION={region}")
