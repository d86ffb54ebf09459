// The official MCP TypeScript SDK's client as an assistant uses it: given
// the server's address as the settings page shows it and a snippet's key,
// it lists the tools and asks for the snippet to be inserted into the
// application in front. Prints what it saw; exits non-zero when it differs.

import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [address, snippetKey] = process.argv.slice(2);
assert.ok(address && snippetKey, "usage: node insert_snippet.mjs <address> <snippet key>");

const client = new Client({ name: "tavrel-person-check", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(address)));
const { tools } = await client.listTools();
console.log(`tools ${tools.length}`);
assert.equal(tools.length, 25);
const inserted = await client.callTool({ name: "insert_snippet", arguments: { snippetKey } });
console.log(`insert_snippet ${JSON.stringify(inserted)}`);
assert.equal(inserted.isError, false);
await client.close();
