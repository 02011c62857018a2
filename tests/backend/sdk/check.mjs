// Checks the stand-in backend's replies with Appwrite's official Node SDK: the SDK must accept
// what the stand-in answers to document creation and listing, and read its errors.
// On a stand-in answering as Appwrite 1.9 it also creates and lists rows through the TablesDB
// service, with the same query the client sends; on one answering as 1.6 those routes are missing,
// but the project and the key are checked there first, as on every route.
// GENERATION "documentsdb" or "no-status-column" checks a 1.9 stand-in started in that mode.
// usage: node check.mjs ENDPOINT GENERATION [PROJECT] [KEY] [DATABASE] [COLLECTION]
// The stand-in must be started with the seasons of seasons.json beside this file and with
// --expired-key old-key.
import assert from 'node:assert/strict';
import { AppwriteException, Client, Databases, ID, Query, TablesDB } from 'node-appwrite';

const [endpoint, generation = '1.9', project = 'zorvex-test', key = 'test-key', db = 'zorvex',
    collection = 'races'] = process.argv.slice(2);
if (!endpoint) {
    console.error('usage: node check.mjs ENDPOINT GENERATION [PROJECT] [KEY] [DATABASE] [COLLECTION]');
    process.exit(2);
}

const client = (projectId, apiKey) => new Client().setEndpoint(endpoint).setProject(projectId).setKey(apiKey);
const databases = (projectId, apiKey) => new Databases(client(projectId, apiKey));
const tablesDB = (projectId, apiKey) => new TablesDB(client(projectId, apiKey));
const isoTimestamp = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00$/;

function checkMeta(doc, collectionId) {
    assert.equal(typeof doc.$id, 'string');
    assert.equal(doc.$collectionId, collectionId);
    assert.equal(doc.$databaseId, db);
    assert.match(doc.$createdAt, isoTimestamp);
    assert.match(doc.$updatedAt, isoTimestamp);
    assert.ok(Array.isArray(doc.$permissions));
}

async function rejects(promise, code, type) {
    await assert.rejects(promise, (e) => {
        assert.ok(e instanceof AppwriteException, `not an AppwriteException: ${e}`);
        assert.equal(e.code, code);
        assert.equal(e.type, type);
        assert.equal(typeof e.message, 'string');
        return true;
    });
}

const results = { passed: 0, failed: 0 };
async function check(name, body) {
    try {
        await body();
        results.passed++;
        console.log(`ok - ${name}`);
    } catch (e) {
        results.failed++;
        console.log(`not ok - ${name}\n  ${String(e.stack || e).replaceAll('\n', '\n  ')}`);
    }
}

const api = databases(project, key);
const tables = tablesDB(project, key);

if (generation === 'documentsdb' || generation === 'no-status-column') {
    if (generation === 'documentsdb') {
        await check('a DocumentsDB database on the collection and TablesDB routes is a 404 database_not_found', async () => {
            await rejects(api.listDocuments(db, 'zorvex_seasons'), 404, 'database_not_found');
            await rejects(tables.createRow(db, collection, ID.unique(), { raceKey: 'k' }), 404, 'database_not_found');
        });
    } else {
        await check('a query on a missing column is a 400 general_query_invalid', async () => {
            await rejects(tables.listRows(db, 'zorvex_seasons', [Query.equal('status', ['active'])]), 400, 'general_query_invalid');
            await rejects(api.listDocuments(db, 'zorvex_seasons', [Query.equal('status', ['active'])]), 400, 'general_query_invalid');
            const list = await tables.listRows(db, 'zorvex_seasons');
            assert.ok(list.total >= 1);
        });
    }
    console.log(`${results.passed} passed, ${results.failed} failed`);
    process.exit(results.failed === 0 ? 0 : 1);
}

const raceKey = `sdk-check-${Date.now()}`;
const data = { raceKey, playerName: 'Zoé → ✅', totalRacers: 12, finished: true };

await check('createDocument returns the stored document', async () => {
    const id = ID.unique();
    const doc = await api.createDocument(db, collection, id, data);
    checkMeta(doc, collection);
    assert.equal(doc.$id, id);
    for (const [k, v] of Object.entries(data)) assert.deepEqual(doc[k], v);
});

// Appwrite writes in one insert and names the first unique key broken: the id's own key before
// the raceKey index. Servers before the unique-constraint types (1.6) call both an existing one.
await check('createDocument with a repeated raceKey under another id is a 409 unique constraint violation', async () => {
    const type = generation === '1.9' ? 'document_unique_constraint_violation' : 'document_already_exists';
    await rejects(api.createDocument(db, collection, ID.unique(), data), 409, type);
});

await check('createDocument with a repeated id is a 409 document_already_exists', async () => {
    const id = ID.unique();
    await api.createDocument(db, collection, id, { ...data, raceKey: `${raceKey}-id` });
    await rejects(api.createDocument(db, collection, id, { ...data, raceKey: `${raceKey}-id2` }), 409, 'document_already_exists');
});

await check('listDocuments of zorvex_seasons returns total and documents', async () => {
    const list = await api.listDocuments(db, 'zorvex_seasons');
    assert.equal(typeof list.total, 'number');
    assert.ok(Array.isArray(list.documents));
    assert.equal(list.total, list.documents.length);
    assert.ok(list.total >= 1);
    list.documents.forEach((doc) => checkMeta(doc, 'zorvex_seasons'));
    const active = list.documents.find((doc) => doc.status === 'active');
    assert.equal(active.seasonId, 'season-sdk');
});

await check('a wrong key is a 401 user_unauthorized', async () => {
    await rejects(databases(project, 'wrong-key').listDocuments(db, 'zorvex_seasons'), 401, 'user_unauthorized');
});

await check('a wrong project is a 404 project_not_found', async () => {
    await rejects(databases('no-such-project', key).listDocuments(db, 'zorvex_seasons'), 404, 'project_not_found');
});

await check('an expired key is a 401 project_key_expired', async () => {
    await rejects(databases(project, 'old-key').listDocuments(db, 'zorvex_seasons'), 401, 'project_key_expired');
    await rejects(databases(project, 'old-key').createDocument(db, collection, ID.unique(), data), 401, 'project_key_expired');
});

await check('the project and the key are checked before the route', async () => {
    await rejects(tablesDB('no-such-project', key).listRows(db, 'zorvex_seasons'), 404, 'project_not_found');
    await rejects(tablesDB(project, 'wrong-key').createRow(db, collection, ID.unique(), data), 401, 'user_unauthorized');
    await rejects(tablesDB(project, 'old-key').createRow(db, collection, ID.unique(), data), 401, 'project_key_expired');
});

await check('an unknown database and collection are 404s', async () => {
    await rejects(api.listDocuments('no-such-db', 'zorvex_seasons'), 404, 'database_not_found');
    await rejects(api.createDocument(db, 'no-such-collection', ID.unique(), data), 404, 'collection_not_found');
});

const rowData = { ...data, raceKey: `${raceKey}-row` };
if (generation === '1.9') {
    await check('createRow returns the stored row', async () => {
        const id = ID.unique();
        const row = await tables.createRow(db, collection, id, rowData);
        assert.equal(row.$id, id);
        assert.equal(row.$tableId, collection);
        assert.equal(row.$databaseId, db);
        assert.match(row.$createdAt, isoTimestamp);
        for (const [k, v] of Object.entries(rowData)) assert.deepEqual(row[k], v);
    });

    await check('createRow with a repeated raceKey under another id is a 409 row_unique_constraint_violation', async () => {
        await rejects(tables.createRow(db, collection, ID.unique(), rowData), 409, 'row_unique_constraint_violation');
    });

    await check('listRows with Query.equal returns the active season alone', async () => {
        const list = await tables.listRows(db, 'zorvex_seasons', [Query.equal('status', ['active'])]);
        assert.equal(list.total, 1);
        assert.equal(list.rows.length, 1);
        assert.equal(list.rows[0].seasonId, 'season-sdk');
        assert.equal(list.rows[0].$tableId, 'zorvex_seasons');
    });

    await check('a row with no data is a 400 row_missing_data', async () => {
        await rejects(tables.createRow(db, collection, ID.unique(), {}), 400, 'row_missing_data');
    });

    await check('an invalid custom id is refused before any lookup: 400 general_argument_invalid', async () => {
        await rejects(tables.createRow('no-such-db', collection, '_bad id', rowData), 400, 'general_argument_invalid');
    });

    await check('an unknown table is a 404 table_not_found', async () => {
        await rejects(tables.createRow(db, 'no-such-table', ID.unique(), rowData), 404, 'table_not_found');
    });
} else {
    await check('the TablesDB routes are missing: 404 general_route_not_found', async () => {
        await rejects(tables.listRows(db, 'zorvex_seasons'), 404, 'general_route_not_found');
        await rejects(tables.createRow(db, collection, ID.unique(), rowData), 404, 'general_route_not_found');
    });
}

await check('listDocuments with Query.equal returns the active season alone', async () => {
    const list = await api.listDocuments(db, 'zorvex_seasons', [Query.equal('status', ['active'])]);
    assert.equal(list.total, 1);
    assert.equal(list.documents[0].seasonId, 'season-sdk');
});

await check('a document with no data is a 400 document_missing_data', async () => {
    await rejects(api.createDocument(db, collection, ID.unique(), {}), 400, 'document_missing_data');
});

console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed === 0 ? 0 : 1);
