// Interoperability of the local MCP listener with the official MCP TypeScript
// SDK client: the real listener and endpoint (tolvik-mcp-serve) on a free
// loopback port, reached with the bearer token; initialize, list the tools,
// call each; a wrong token and a wrong Host are refused.
//   node mcp_client_test.mjs <path of tolvik-mcp-serve>
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import http from "node:http";
import readline from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const expectedTools = ["list_accounts", "get_usage", "get_usage_alerts", "list_workers", "list_deployments", "get_build_log"];

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`PASS ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error?.stack ?? error}`);
  }
}
function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startServer(program) {
  const port = await freePort();
  const child = spawn(program, ["--port", String(port), "--workers", "25"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout });
  const ready = await Promise.race([
    new Promise((resolve) => lines.once("line", (line) => resolve(JSON.parse(line)))),
    new Promise((_, reject) => child.once("exit", (code) => reject(new Error(`server exited with ${code}`)))),
    new Promise((_, reject) => setTimeout(() => reject(new Error("server did not start in 20 s")), 20000)),
  ]);
  return { child, port: ready.port, token: ready.token };
}

function connectClient(port, token) {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "tolvik-interop", version: "1.0.0" });
  return { client, connected: client.connect(transport) };
}

// One raw POST, so the Host header can be anything.
function rawPost(port, headers, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: "127.0.0.1", port, path: "/mcp", method: "POST", headers: { ...headers, "Content-Length": Buffer.byteLength(body) } },
      (response) => {
        let data = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (data += chunk));
        response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: data }));
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

function argumentsFor(tool) {
  const args = {};
  for (const name of tool.inputSchema?.required ?? []) {
    if (name === "worker") args.worker = "worker-0";
    else if (name === "account_id") args.account_id = "a1";
    else args[name] = "x";
  }
  return args;
}

const program = process.argv[2];
if (!program) {
  console.error("usage: node mcp_client_test.mjs <tolvik-mcp-serve>");
  process.exit(2);
}
const server = await startServer(program);
try {
  await check("initialize with the bearer token", async () => {
    const { client, connected } = connectClient(server.port, server.token);
    await connected;
    const info = client.getServerVersion();
    assert(info.name === "Tolvik", `server name ${info.name}`);
    assert(info.title === "Tolvik", `server title ${info.title}`);
    assert(typeof info.version === "string" && info.version.length > 0, "server version");
    const capabilities = client.getServerCapabilities();
    assert(capabilities.tools && capabilities.tools.listChanged === false, JSON.stringify(capabilities));
    assert(!capabilities.prompts && !capabilities.resources, JSON.stringify(capabilities));
    assert((client.getInstructions() ?? "").startsWith("Tolvik monitors Cloudflare Accounts"), "instructions");
    await client.close();
  });

  await check("list the tools and call each one", async () => {
    const { client, connected } = connectClient(server.port, server.token);
    await connected;
    const { tools } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    assert(JSON.stringify(names) === JSON.stringify(expectedTools), `tools ${JSON.stringify(names)}`);
    for (const tool of tools) {
      // The SDK checks a successful result's structured content against the
      // tool's output schema.
      const result = await client.callTool({ name: tool.name, arguments: argumentsFor(tool) });
      assert(Array.isArray(result.content) && result.content.length > 0, `${tool.name}: no content`);
      assert(result.content[0].type === "text", `${tool.name}: ${JSON.stringify(result.content[0])}`);
      if (!result.isError) assert(result.structuredContent, `${tool.name}: no structured content`);
      console.log(`  ${tool.name}: ${result.isError ? "tool error" : "ok"} (${result.content[0].text.split("\n")[0]})`);
    }
    const workers = await client.callTool({ name: "list_workers", arguments: {} });
    assert(!workers.isError, `list_workers: ${workers.content[0].text}`);
    assert(JSON.stringify(workers.structuredContent).includes("worker-24"), "list_workers misses a Worker");
    await client.close();
  });

  await check("an unknown tool is a protocol error", async () => {
    const { client, connected } = connectClient(server.port, server.token);
    await connected;
    let error;
    try {
      await client.callTool({ name: "no_such_tool", arguments: {} });
    } catch (e) {
      error = e;
    }
    assert(error && error.code === -32602, `error ${error?.code} ${error?.message}`);
    await client.close();
  });

  await check("a wrong token is refused with 401", async () => {
    const { connected } = connectClient(server.port, "not-the-token");
    let error;
    try {
      await connected;
    } catch (e) {
      error = e;
    }
    assert(error, "connected with a wrong token");
    assert(error.code === 401 || String(error.message).includes("401"), `error ${error?.code} ${error?.message}`);
  });

  const initialize = JSON.stringify({
    jsonrpc: "2.0",
    id: 1,
    method: "initialize",
    params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "raw", version: "1" } },
  });
  const goodHeaders = {
    Authorization: `Bearer ${server.token}`,
    "Content-Type": "application/json",
    Accept: "application/json, text/event-stream",
  };

  await check("a wrong Host is refused with 421", async () => {
    const answer = await rawPost(server.port, { ...goodHeaders, Host: "evil.example:80" }, initialize);
    assert(answer.status === 421, `status ${answer.status}`);
    assert(answer.headers.connection === "close", `connection ${answer.headers.connection}`);
    const body = JSON.parse(answer.body);
    assert(body.error.code === -32600, answer.body);
    assert(body.error.message === "Invalid Request: Misdirected Request: Host header not allowed", answer.body);
  });

  await check("the same request with a loopback Host is served", async () => {
    const answer = await rawPost(server.port, { ...goodHeaders, Host: `localhost:${server.port}` }, initialize);
    assert(answer.status === 200, `status ${answer.status} ${answer.body}`);
    assert(JSON.parse(answer.body).result.serverInfo.name === "Tolvik", answer.body);
  });
} finally {
  server.child.kill("SIGTERM");
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
