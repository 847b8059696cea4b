// Calls tools of a running Tolvik's MCP listener with the official MCP
// TypeScript SDK client (installed in tests/interop by scripts/install-deps.sh)
// and prints one JSON document: the listed tool names and each call's result.
//   node mcp_call.mjs <port> <token> '[{"name": "list_accounts", "arguments": {}}, …]'
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";
import path from "node:path";

const interop = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "interop", "package.json");
const require = createRequire(interop);
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = await load("@modelcontextprotocol/sdk/client/streamableHttp.js");

const [port, token, callsText] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "tolvik-e2e", version: "1.0.0" });
const output = { tools: [], results: [] };
try {
  await client.connect(transport);
  output.tools = (await client.listTools()).tools.map((tool) => tool.name);
  for (const call of JSON.parse(callsText ?? "[]")) {
    output.results.push(await client.callTool(call));
  }
  await client.close();
} catch (error) {
  output.error = String(error?.message ?? error);
}
process.stdout.write(JSON.stringify(output) + "\n");
