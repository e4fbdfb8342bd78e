-- The reader the tests connect as, and a small catalog for the listing and select tests.
CREATE ROLE zv_reader LOGIN PASSWORD 'reader-pw';
CREATE DATABASE shop OWNER zv_reader;
\connect shop
SET ROLE zv_reader;
CREATE TABLE public.customers (id integer PRIMARY KEY, name text NOT NULL, vip boolean);
INSERT INTO public.customers VALUES (1, 'Ana', true), (2, 'Bo', false), (3, 'Cy', NULL);
CREATE SCHEMA sales;
CREATE TABLE sales.orders (region text, number integer, customer_id integer REFERENCES public.customers (id),
    amount numeric(10, 2), PRIMARY KEY (region, number));
CREATE TABLE sales.order_lines (region text, number integer, line integer,
    FOREIGN KEY (region, number) REFERENCES sales.orders (region, number));
CREATE VIEW public.vip_customers AS SELECT id, name FROM public.customers WHERE vip;
CREATE MATERIALIZED VIEW public.customer_count AS SELECT count(*) AS n FROM public.customers;
CREATE SEQUENCE public.s;
CREATE DOMAIN public.positive AS integer CHECK (VALUE > 0);
CREATE TYPE public.mood AS ENUM ('calm', 'busy');
CREATE TABLE public.typed (d public.positive, m public.mood, a integer[], big bigint, small smallint, n numeric,
    f double precision, r real, b boolean, j jsonb, t timestamptz, u uuid, by bytea, txt text);
INSERT INTO public.typed VALUES (7, 'busy', '{1,2}', 9007199254740993, -3, 12.50, 1.5, 0.25, false, '{"k":[1,2]}',
    '2024-01-02 03:04:05+00', '9f1b6c2e-0000-4000-8000-000000000001', '\x00ff', 'é');
-- A schema sorting after the others fills the listing past its 200 tables.
CREATE SCHEMA zfill;
DO $$ BEGIN FOR i IN 1..200 LOOP EXECUTE format('CREATE TABLE zfill.t%s (id integer)', lpad(i::text, 3, '0')); END LOOP; END $$;
RESET ROLE;
CREATE EXTENSION IF NOT EXISTS file_fdw;
CREATE SERVER files FOREIGN DATA WRAPPER file_fdw;
CREATE FOREIGN TABLE public.zz_external (line text) SERVER files OPTIONS (filename '/dev/null');
ALTER FOREIGN TABLE public.zz_external OWNER TO zv_reader;
-- A role that may signal other sessions without being a superuser.
CREATE ROLE zv_signaller LOGIN PASSWORD 'signaller-pw' IN ROLE pg_signal_backend;
-- What runs with a role's own rights, in a schema that sorts after the listing's first 200 tables:
-- a view that ends the caller's other sessions (any role may signal its own), and tables of
-- another server through postgres_fdw, whose remote transaction is not read-only.
CREATE ROLE zv_effects LOGIN PASSWORD 'effects-pw';
CREATE ROLE zv_remote LOGIN PASSWORD 'remote-pw';
GRANT CONNECT ON DATABASE shop TO zv_effects, zv_remote;
CREATE SCHEMA zz_effects AUTHORIZATION zv_reader;
GRANT USAGE ON SCHEMA zz_effects TO zv_effects, zv_remote;
GRANT SELECT ON public.customers TO zv_remote;
CREATE VIEW zz_effects.v_kill AS
    SELECT pg_terminate_backend(pid) AS ended FROM pg_stat_activity
    WHERE usename = current_user AND pid <> pg_backend_pid();
GRANT SELECT ON zz_effects.v_kill TO zv_effects;
CREATE EXTENSION IF NOT EXISTS postgres_fdw;
CREATE SERVER loopback FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', port :'port', dbname 'shop');
CREATE USER MAPPING FOR zv_remote SERVER loopback OPTIONS (user 'zv_remote', password 'remote-pw');
CREATE FOREIGN TABLE zz_effects.remote_customers (id integer, name text) SERVER loopback
    OPTIONS (schema_name 'public', table_name 'customers');
CREATE VIEW zz_effects.remote_names AS SELECT name FROM zz_effects.remote_customers;
GRANT SELECT ON zz_effects.remote_customers, zz_effects.remote_names TO zv_remote;
-- Functions that run a query given as text (dblink also through the postgres_fdw mapping), an
-- audit table that role may fill, a large object a superuser could export to a file, and a
-- function that catches the server's cancel.
CREATE EXTENSION IF NOT EXISTS dblink;
CREATE EXTENSION IF NOT EXISTS tablefunc;
GRANT USAGE ON FOREIGN SERVER loopback TO zv_remote;
SELECT lo_from_bytea(424242, 'zv');
CREATE TABLE zz_effects.audit (marker text);
ALTER TABLE zz_effects.audit OWNER TO zv_reader;
GRANT SELECT, INSERT ON zz_effects.audit TO zv_remote;
CREATE FUNCTION zz_effects.stubborn() RETURNS integer LANGUAGE plpgsql AS $$
BEGIN
    LOOP
        BEGIN
            PERFORM pg_catalog.pg_sleep(0.05);
        EXCEPTION WHEN query_canceled THEN
            NULL;
        END;
    END LOOP;
END $$;
ALTER FUNCTION zz_effects.stubborn() OWNER TO zv_reader;
