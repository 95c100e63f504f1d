// A WebDAV server of the npm package webdav-server (version 2 interface) for the WebDAV client's
// tests: one folder of this machine served on 127.0.0.1 under /dav, a Basic login, and the faults
// a test asks for, each the way such servers really answer:
//
//   busy=N        every Nth request is answered 429 with "Retry-After: 1" before it runs (and
//                 "429 <method> <target>" printed)
//   no-overwrite  a MOVE or COPY with "Overwrite: T" onto an existing item is answered 412
//   hostile       the listing of a folder named "hostile" also names ".." beside its children
//
// Failed propstats need no fault: the server answers every property it lacks (a folder's
// getcontentlength) in a propstat of its own with 404.
//
//   node webdav-peer.js --root DIR --user U --password P [--fault F]...
//
// "PORT <n>" on standard output tells the port the server got once it listens; it stops on
// SIGTERM.
'use strict';

const fs = require('fs');
const path = require('path');
const webdav = require('webdav-server').v2;

const args = { faults: [] };
for (let i = 2; i < process.argv.length; i += 2) {
    const key = process.argv[i].replace(/^--/, '');
    const value = process.argv[i + 1];
    if (key === 'fault')
        args.faults.push(value);
    else
        args[key.replace(/-(.)/g, (_, c) => c.toUpperCase())] = value;
}
for (const needed of ['root', 'user', 'password']) {
    if (!args[needed]) {
        console.error('webdav-peer: --' + needed + ' is missing');
        process.exit(2);
    }
}
const fault = (name) => args.faults.find((f) => f === name || f.startsWith(name + '='));
const root = path.resolve(args.root);

// The physical file system with the fault that lives in the file system.
class PeerFileSystem extends webdav.PhysicalFileSystem {
    _readDir(p, ctx, callback) {
        super._readDir(p, ctx, (error, names) => {
            if (!error && fault('hostile') && path.basename(p.toString()) === 'hostile')
                names = names.concat(['..']);
            callback(error, names);
        });
    }
    _type(p, ctx, callback) {
        // The made-up name of the hostile listing is a file.
        const name = p.toString();
        if (fault('hostile') && /\/hostile\/\.\.$/.test(name))
            return callback(null, webdav.ResourceType.File);
        return super._type(p, ctx, callback);
    }
}

const users = new webdav.SimpleUserManager();
const user = users.addUser(args.user, args.password, false);
const privileges = new webdav.SimplePathPrivilegeManager();
privileges.setRights(user, '/', ['all']);

const server = new webdav.WebDAVServer({
    hostname: '127.0.0.1',
    port: 0,
    requireAuthentification: true,
    httpAuthentication: new webdav.HTTPBasicAuthentication(users, 'korvelan-test'),
    privilegeManager: privileges,
    serverName: 'webdav-server',
});

let requests = 0;
server.beforeRequest((ctx, next) => {
    ++requests;
    const busy = fault('busy');
    if (busy) {
        const every = parseInt(busy.split('=')[1] || '3', 10);
        if (requests % every === 0) {
            process.stdout.write('429 ' + ctx.request.method + ' ' + ctx.request.url + '\n');
            ctx.response.setHeader('Retry-After', '1');
            ctx.setCode(429);
            return ctx.exit();
        }
    }
    const method = ctx.request.method;
    if (fault('no-overwrite') && (method === 'MOVE' || method === 'COPY') &&
        String(ctx.request.headers['overwrite'] || 'T').toUpperCase() === 'T') {
        const destination = ctx.request.headers['destination'] || '';
        let target = '';
        try {
            target = decodeURIComponent(new URL(destination, 'http://127.0.0.1/').pathname);
        } catch (e) {
            target = '';
        }
        if (target.startsWith('/dav/')) {
            const local = path.join(root, target.slice('/dav/'.length));
            if (local.startsWith(root + path.sep) && fs.existsSync(local)) {
                ctx.setCode(412);
                return ctx.exit();
            }
        }
    }
    next();
});

server.setFileSystem('/dav', new PeerFileSystem(root), () => {
    server.start((listening) => {
        process.stdout.write('PORT ' + listening.address().port + '\n');
    });
});

process.on('SIGTERM', () => server.stop(() => process.exit(0)));
