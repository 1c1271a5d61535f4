'use strict';
// The server as a child process with a vscode-jsonrpc connection over its
// standard streams, shared by the protocol-level tests.  Servers still
// running when the tests end (after a failure) are stopped.
const { after } = require('node:test');
const { spawn } = require('node:child_process');
const rpc = require('vscode-jsonrpc/node');
const lsp = require('vscode-languageserver-protocol');

const servers = [];
after(() => { for (const child of servers) if (child.exitCode === null) child.kill(); });

// `child`, stopped when the tests end if it still runs.
function stopAtEnd(child) {
  servers.push(child);
  return child;
}

// Starts the server for `session`: its child, the text of its standard
// error, its exit code to come and a connection not yet listening.
function startServer(session, program, args = []) {
  session.child = stopAtEnd(spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] }));
  session.stderr = '';
  session.child.stderr.on('data', (d) => { session.stderr += d; });
  session.exited = new Promise((resolve) => session.child.on('exit', (code) => resolve(code)));
  session.connection = lsp.createProtocolConnection(
    new rpc.StreamMessageReader(session.child.stdout), new rpc.StreamMessageWriter(session.child.stdin));
}

module.exports = { startServer, stopAtEnd };
