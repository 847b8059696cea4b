-- One MCP request per connection: the body comes from BODY, the token from TOKEN.
wrk.method = "POST"
wrk.body = os.getenv("BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["Connection"] = "close"
local token = os.getenv("TOKEN")
if token and token ~= "" then
  wrk.headers["Authorization"] = "Bearer " .. token
end

-- Requests without a 200 answer: refused ones (4xx, 5xx), so a refused run is
-- not mistaken for a fast one, and ones whose connection failed, was closed
-- unanswered or timed out.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("unanswered: %d (non-200 %d, connect %d, read %d, write %d, timeout %d)\n",
    e.status + e.connect + e.read + e.write + e.timeout, e.status, e.connect, e.read, e.write, e.timeout))
end
