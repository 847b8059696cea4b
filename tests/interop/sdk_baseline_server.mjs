// Benchmark baseline: the official MCP TypeScript SDK's stateless streamable
// HTTP server (a server and transport per request, JSON answers), answering
// tools/list with the tool list read from a file (the one our endpoint
// announces) and every tools/call with the tool result read from another (the
// one our endpoint gave), on 127.0.0.1.
//   node sdk_baseline_server.mjs <port> <tools.json> [<call-result.json>]
import http from "node:http";
import { readFileSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const port = Number(process.argv[2]);
const tools = JSON.parse(readFileSync(process.argv[3], "utf8"));
const callResult = process.argv[4] ? JSON.parse(readFileSync(process.argv[4], "utf8")) : undefined;

const httpServer = http.createServer(async (req, res) => {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  let body;
  try {
    body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    res.writeHead(400).end();
    return;
  }
  const server = new Server({ name: "Baseline", version: "1.0.0" }, { capabilities: { tools: { listChanged: false } } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  if (callResult) server.setRequestHandler(CallToolRequestSchema, async () => callResult);
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on("close", () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
httpServer.listen(port, "127.0.0.1", () => console.log(JSON.stringify({ port })));
