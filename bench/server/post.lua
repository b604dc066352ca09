-- wrk: posts one report per request, each from a player of its own (the address in
-- X-Forwarded-For; the server trusts 127.0.0.1 as its proxy). BODY_FILE names the
-- encoded form body. With RATE_DELAY_MS set, each connection waits that long between
-- requests, which bounds the rate to connections * 1000 / delay per second.
local f = assert(io.open(os.getenv("BODY_FILE"), "rb"))
local body = f:read("*a")
f:close()
local delay_ms = tonumber(os.getenv("RATE_DELAY_MS") or "")
local counter = 0

function setup(thread)
  thread:set("seed", math.random(1, 1000000))
end

function init(args)
  math.randomseed(seed)
end

function request()
  counter = counter + 1
  local player = string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255),
                               math.random(1, 254))
  return wrk.format("POST", "/report", {
    ["Content-Type"] = "application/x-www-form-urlencoded",
    ["X-Forwarded-For"] = player,
  }, body)
end

if delay_ms then
  function delay()
    return delay_ms
  end
end
