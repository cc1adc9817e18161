-- wrk request mix of bench_rest_icons load: per connection in turn, the
-- database's top level, a search through all of it, a new entry in the
-- first folder, and that folder's list (which grows).
-- Arguments after "--": the database's ID, the folder's fingerprint.
-- At the end: the answers that were not 2xx by status, each with the start
-- of the first such body, so that a failed run says what was refused.

local db, folder
local counter = 0
local thread_id = 0
local next_thread = 0
local threads = {}
failures = {}
samples = {}

function setup(thread)
  next_thread = next_thread + 1
  thread:set("thread_id", next_thread)
  table.insert(threads, thread)
end

function init(args)
  db = args[1]
  folder = args[2]
end

function request()
  counter = counter + 1
  local turn = counter % 4
  if turn == 0 then
    return wrk.format("GET", "/v1.0/list?db=" .. db)
  elseif turn == 1 then
    return wrk.format("GET", "/v1.0/search?db=" .. db .. "&query=site-42")
  elseif turn == 2 then
    local body = '{"name":"Load ' .. thread_id .. "-" .. counter .. '","login":"load"}'
    -- Headers given here replace those of the command line (the token).
    local headers = {["Content-Type"] = "application/json"}
    for name, value in pairs(wrk.headers) do
      headers[name] = value
    end
    return wrk.format("POST", "/v1.0/add?db=" .. db .. "&parent=" .. folder, headers, body)
  end
  return wrk.format("GET", "/v1.0/list?db=" .. db .. "&folder=" .. folder)
end

function response(status, headers, body)
  if status < 200 or status > 299 then
    local key = tostring(status)
    failures[key] = (failures[key] or 0) + 1
    if samples[key] == nil then
      samples[key] = string.sub(body or "", 1, 200)
    end
  end
end

function done(summary, latency, requests)
  local total = {}
  local sample = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("failures")) do
      total[status] = (total[status] or 0) + count
      sample[status] = sample[status] or thread:get("samples")[status]
    end
  end
  for status, count in pairs(total) do
    io.write(string.format("status %s: %d answer(s), first: %s\n", status, count, sample[status]))
  end
end
