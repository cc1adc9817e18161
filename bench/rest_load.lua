-- wrk request mix of bench_rest_icons load: per connection in turn, the
-- database's top level, a search through all of it, a new entry in the
-- first folder, and that folder's list (which grows).
-- Arguments after "--": the database's ID, the folder's fingerprint.

local db, folder
local counter = 0
local thread_id = 0
local next_thread = 0

function setup(thread)
  next_thread = next_thread + 1
  thread:set("thread_id", next_thread)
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
    return wrk.format("POST", "/v1.0/add?db=" .. db .. "&parent=" .. folder,
                      {["Content-Type"] = "application/json"}, body)
  end
  return wrk.format("GET", "/v1.0/list?db=" .. db .. "&folder=" .. folder)
end
