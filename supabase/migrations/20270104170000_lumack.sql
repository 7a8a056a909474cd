-- The hosted project's tables for the Lumack desktop companion and the phone application.
-- Generated from the table description of the embedded store (src/backend/local/LocalTableSchema.cpp)
-- by `cmake --build <build> --target hosted-migration`; edit the description, not this file.
-- Every statement may run again over its own result: applying the file twice equals applying it once.

-- Stamped on every insert and update, whatever the request sent.
create or replace function public.lumack_touch_updated_at() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end
$$;

-- Whether a text holds one JSON object; false, not an error, for text that is not JSON at all,
-- so that both kinds of bad payload are refused as a check violation.
create or replace function public.lumack_is_json_object(value text) returns boolean
language plpgsql
immutable
set search_path = ''
as $$
begin
  return jsonb_typeof(value::jsonb) = 'object';
exception when others then
  return false;
end
$$;

-- Supabase creates this publication for its realtime service; a bare PostgreSQL gets it here.
do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end $$;

-- computer_sessions
create table if not exists public."computer_sessions" (
  "id" uuid primary key default gen_random_uuid(),
  "user_id" uuid not null references auth.users (id) on delete cascade,
  "device_id" text not null check (length("device_id") > 0),
  "client_id" uuid not null,
  "started_at" timestamp with time zone not null,
  "ended_at" timestamp with time zone not null,
  "duration_seconds" bigint not null default 0 check ("duration_seconds" >= 0),
  "had_video_extension" boolean not null default false,
  "activity_class" text not null default 'active_use' check (length("activity_class") > 0),
  "is_active" boolean not null default true,
  "schema_version" bigint not null default 1 check ("schema_version" >= 1),
  "created_at" timestamp with time zone not null default now(),
  "updated_at" timestamp with time zone not null default now(),
  unique ("user_id", "client_id")
);
create index if not exists "computer_sessions_user_started" on public."computer_sessions" ("user_id", "started_at");
create or replace trigger "computer_sessions_touch_updated_at" before insert or update on public."computer_sessions"
  for each row execute function public.lumack_touch_updated_at();
alter table public."computer_sessions" enable row level security;
revoke all on table public."computer_sessions" from anon, authenticated;
grant select on table public."computer_sessions" to anon;
grant select, insert, update, delete on table public."computer_sessions" to authenticated;
grant all on table public."computer_sessions" to service_role;
drop policy if exists "computer_sessions_select_own" on public."computer_sessions";
create policy "computer_sessions_select_own" on public."computer_sessions" for select to authenticated
  using ((select auth.uid()) = user_id);
drop policy if exists "computer_sessions_insert_own" on public."computer_sessions";
create policy "computer_sessions_insert_own" on public."computer_sessions" for insert to authenticated
  with check ((select auth.uid()) = user_id);
drop policy if exists "computer_sessions_update_own" on public."computer_sessions";
create policy "computer_sessions_update_own" on public."computer_sessions" for update to authenticated
  using ((select auth.uid()) = user_id)
  with check ((select auth.uid()) = user_id);
drop policy if exists "computer_sessions_delete_own" on public."computer_sessions";
create policy "computer_sessions_delete_own" on public."computer_sessions" for delete to authenticated
  using ((select auth.uid()) = user_id);

-- timeline_events
create table if not exists public."timeline_events" (
  "id" uuid primary key default gen_random_uuid(),
  "client_id" uuid not null,
  "user_id" uuid not null references auth.users (id) on delete cascade,
  "timestamp" timestamp with time zone not null,
  "end_timestamp" timestamp with time zone,
  "duration_seconds" double precision check ("duration_seconds" >= 0),
  "source" text not null check (length("source") > 0),
  "category" text not null check (length("category") > 0),
  "payload_json" text check (public.lumack_is_json_object("payload_json")),
  "confidence" double precision check ("confidence" between 0 and 1),
  "client_updated_at" timestamp with time zone,
  "time_zone_identifier" text,
  "created_at" timestamp with time zone not null default now(),
  "updated_at" timestamp with time zone not null default now(),
  unique ("client_id", "user_id")
);
create index if not exists "timeline_events_user_category_timestamp" on public."timeline_events" ("user_id", "category", "timestamp");
create or replace trigger "timeline_events_touch_updated_at" before insert or update on public."timeline_events"
  for each row execute function public.lumack_touch_updated_at();
alter table public."timeline_events" enable row level security;
revoke all on table public."timeline_events" from anon, authenticated;
grant select on table public."timeline_events" to anon;
grant select, insert, update, delete on table public."timeline_events" to authenticated;
grant all on table public."timeline_events" to service_role;
drop policy if exists "timeline_events_select_own" on public."timeline_events";
create policy "timeline_events_select_own" on public."timeline_events" for select to authenticated
  using ((select auth.uid()) = user_id);
drop policy if exists "timeline_events_insert_own" on public."timeline_events";
create policy "timeline_events_insert_own" on public."timeline_events" for insert to authenticated
  with check ((select auth.uid()) = user_id);
drop policy if exists "timeline_events_update_own" on public."timeline_events";
create policy "timeline_events_update_own" on public."timeline_events" for update to authenticated
  using ((select auth.uid()) = user_id)
  with check ((select auth.uid()) = user_id);
drop policy if exists "timeline_events_delete_own" on public."timeline_events";
create policy "timeline_events_delete_own" on public."timeline_events" for delete to authenticated
  using ((select auth.uid()) = user_id);

-- user_devices
create table if not exists public."user_devices" (
  "id" uuid primary key default gen_random_uuid(),
  "user_id" uuid not null references auth.users (id) on delete cascade,
  "device_id" text not null check (length("device_id") > 0),
  "platform" text not null check (length("platform") > 0),
  "name" text not null,
  "model" text,
  "os_version" text,
  "app_version" text,
  "last_seen_at" timestamp with time zone not null,
  "registered_at" timestamp with time zone not null default now(),
  "created_at" timestamp with time zone not null default now(),
  "updated_at" timestamp with time zone not null default now(),
  unique ("user_id", "device_id")
);
create or replace trigger "user_devices_touch_updated_at" before insert or update on public."user_devices"
  for each row execute function public.lumack_touch_updated_at();
alter table public."user_devices" enable row level security;
revoke all on table public."user_devices" from anon, authenticated;
grant select on table public."user_devices" to anon;
grant select, insert, update, delete on table public."user_devices" to authenticated;
grant all on table public."user_devices" to service_role;
drop policy if exists "user_devices_select_own" on public."user_devices";
create policy "user_devices_select_own" on public."user_devices" for select to authenticated
  using ((select auth.uid()) = user_id);
drop policy if exists "user_devices_insert_own" on public."user_devices";
create policy "user_devices_insert_own" on public."user_devices" for insert to authenticated
  with check ((select auth.uid()) = user_id);
drop policy if exists "user_devices_update_own" on public."user_devices";
create policy "user_devices_update_own" on public."user_devices" for update to authenticated
  using ((select auth.uid()) = user_id)
  with check ((select auth.uid()) = user_id);
drop policy if exists "user_devices_delete_own" on public."user_devices";
create policy "user_devices_delete_own" on public."user_devices" for delete to authenticated
  using ((select auth.uid()) = user_id);

-- affector_source_state
create table if not exists public."affector_source_state" (
  "id" uuid primary key default gen_random_uuid(),
  "user_id" uuid not null references auth.users (id) on delete cascade,
  "source_id" text not null check (length("source_id") > 0),
  "is_paused" boolean not null default false,
  "paused_at" timestamp with time zone,
  "pause_reason" text,
  "last_signal_at" timestamp with time zone,
  "last_signal_count_24h" bigint not null default 0 check ("last_signal_count_24h" >= 0),
  "schema_version" bigint not null default 1 check ("schema_version" >= 1),
  "created_at" timestamp with time zone not null default now(),
  "updated_at" timestamp with time zone not null default now(),
  unique ("user_id", "source_id")
);
create or replace trigger "affector_source_state_touch_updated_at" before insert or update on public."affector_source_state"
  for each row execute function public.lumack_touch_updated_at();
alter table public."affector_source_state" enable row level security;
revoke all on table public."affector_source_state" from anon, authenticated;
grant select on table public."affector_source_state" to anon;
grant select, insert, update, delete on table public."affector_source_state" to authenticated;
grant all on table public."affector_source_state" to service_role;
drop policy if exists "affector_source_state_select_own" on public."affector_source_state";
create policy "affector_source_state_select_own" on public."affector_source_state" for select to authenticated
  using ((select auth.uid()) = user_id);
drop policy if exists "affector_source_state_insert_own" on public."affector_source_state";
create policy "affector_source_state_insert_own" on public."affector_source_state" for insert to authenticated
  with check ((select auth.uid()) = user_id);
drop policy if exists "affector_source_state_update_own" on public."affector_source_state";
create policy "affector_source_state_update_own" on public."affector_source_state" for update to authenticated
  using ((select auth.uid()) = user_id)
  with check ((select auth.uid()) = user_id);
drop policy if exists "affector_source_state_delete_own" on public."affector_source_state";
create policy "affector_source_state_delete_own" on public."affector_source_state" for delete to authenticated
  using ((select auth.uid()) = user_id);
do $$
begin
  if not exists (select 1 from pg_publication_tables
                 where pubname = 'supabase_realtime' and schemaname = 'public'
                   and tablename = 'affector_source_state') then
    alter publication supabase_realtime add table public."affector_source_state";
  end if;
end $$;
