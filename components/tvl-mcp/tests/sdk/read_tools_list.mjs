// The official MCP TypeScript SDK reads the tools/list result the catalogue
// writes (the program given as the only argument prints it): its own result
// schema must accept every tool as written, and its own JSON Schema
// validator must compile every input schema and hold the required
// arguments to it. The same schema must refuse a result broken on purpose,
// or accepting ours would prove nothing.

import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";

import { ListToolsResultSchema } from "@modelcontextprotocol/sdk/types.js";
import { AjvJsonSchemaValidator } from "@modelcontextprotocol/sdk/validation/ajv";

const writer = process.argv[2];
assert.ok(writer, "usage: node read_tools_list.mjs <program that writes the tools/list result>");
const result = JSON.parse(execFileSync(writer, { encoding: "utf8" }));

assert.deepEqual(Object.keys(result), ["tools"]);
const parsed = ListToolsResultSchema.safeParse(result);
assert.ok(parsed.success, `the SDK refused the tools/list result: ${parsed.error}`);
assert.equal(parsed.data.tools.length, 25);
// Nothing was dropped or changed on the way in.
assert.deepEqual(parsed.data.tools, result.tools);

const validator = new AjvJsonSchemaValidator();
for (const tool of parsed.data.tools) {
  const validate = validator.getValidator(tool.inputSchema);
  const required = tool.inputSchema.required ?? [];
  const empty = validate({});
  assert.equal(empty.valid, required.length === 0, `${tool.name}: {} against its schema`);
  // Every argument given a value of its declared type satisfies the schema.
  const full = {};
  for (const [name, property] of Object.entries(tool.inputSchema.properties ?? {})) {
    full[name] = { string: property.enum?.[0] ?? "x", number: 5, boolean: true, array: [], object: {} }[
      property.type
    ];
  }
  assert.ok(validate(full).valid, `${tool.name}: ${JSON.stringify(full)} against its schema`);
}

const broken = structuredClone(result);
broken.tools[3].inputSchema.type = "array";
assert.equal(ListToolsResultSchema.safeParse(broken).success, false, "a tool whose schema is no object schema");
const nameless = structuredClone(result);
delete nameless.tools[0].name;
assert.equal(ListToolsResultSchema.safeParse(nameless).success, false, "a tool without a name");

console.log(`the SDK read ${parsed.data.tools.length} tools`);
