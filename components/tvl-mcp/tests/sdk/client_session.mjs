// The official MCP TypeScript SDK's client, over its Streamable HTTP
// transport, against the running server on 127.0.0.1 at the port given as
// the only argument, whose store holds the snippets the test seeded: it
// initialises (the SDK must take the server's protocol version and its
// answer to its GET of the endpoint), lists the 25 tools, calls
// list_snippets and pings. Exits non-zero on the first thing that differs.

import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const port = Number(process.argv[2]);
assert.ok(port > 0, "usage: node client_session.mjs <port>");
const expectedSnippets = Number(process.argv[3] ?? "0");

const client = new Client({ name: "tavrel-sdk-check", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
await client.connect(transport);

const server = client.getServerVersion();
assert.equal(server.name, "tavrel");

const { tools } = await client.listTools();
assert.equal(tools.length, 25);
assert.ok(tools.some((tool) => tool.name === "list_snippets"));

const listed = await client.callTool({ name: "list_snippets", arguments: { limit: 50 } });
assert.equal(listed.isError, false);
assert.equal(listed.content.length, 1);
assert.equal(listed.content[0].type, "text");
const reply = JSON.parse(listed.content[0].text);
const snippets = Array.isArray(reply) ? reply : reply.snippets ?? reply.items;
assert.ok(Array.isArray(snippets), `list_snippets answered ${listed.content[0].text}`);
assert.equal(snippets.length, expectedSnippets);

const failed = await client.callTool({ name: "get_snippet", arguments: { snippetKey: "no_such_snippet" } });
assert.equal(failed.isError, true);

assert.deepEqual(await client.ping(), {});
await client.close();
console.log("sdk session ok");
