-- wrk: posts one report per request, each with a host field of its own (the thread and a
-- counter), so that every accepted report is a distinct row. TEXT_FILE holds the report
-- text already %-encoded as the form wants it.
local f = assert(io.open(os.getenv("TEXT_FILE"), "rb"))
local text = f:read("*a")
f:close()
local threads = 0
local counter = 0

function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end

function request()
  counter = counter + 1
  local body = string.format("host=b%d-%d.game.test&text=%s", id, counter, text)
  return wrk.format("POST", "/report",
                    {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
