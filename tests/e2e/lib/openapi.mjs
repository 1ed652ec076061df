// The web API's description, docs/openapi.yaml, as a check of answers: every
// JSON answer a test receives must fit the answer schema of its method (or
// the host's error answer, for a request that names no known method). The
// console's requests are checked against the parameter schemas too.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import Ajv2020 from 'ajv/dist/2020.js';
import { parse } from 'yaml';

import { REPO } from './server.mjs';

const ID = 'openapi.yaml';
const document = parse(readFileSync(join(REPO, 'docs', 'openapi.yaml'), 'utf8'));
// The document's other keys are OpenAPI's, not JSON Schema's.
const ajv = new Ajv2020({ strict: false, allErrors: true });
ajv.addSchema(document, ID);

const methods = document.paths['/webapi/entry.cgi']['x-api-methods'];
const hostError = ajv.getSchema(ID + '#/components/schemas/HostError');

// The methods that change state: those the description takes only by POST
// with the intent header.
export const CHANGES = new Set(Object.values(methods).flatMap((api) =>
  Object.entries(api).filter(([, entry]) => entry.intent).map(([method]) => method)));

// The validator of the answers of |method| of |api|.
function answerSchema(api, method) {
  const entry = methods[api] && Object.hasOwn(methods[api], method) ? methods[api][method] : null;
  if (!entry) return hostError;
  const schema = ajv.getSchema(ID + entry.answer);
  assert.ok(schema, `the answer schema ${entry.answer} of ${api} ${method} exists`);
  return schema;
}

// Throws when |answer| does not fit the description.
export function checkAnswer(api, method, answer) {
  const validate = answerSchema(api, method);
  if (!validate(answer)) {
    throw new Error(`the answer of ${api} ${method} does not fit docs/openapi.yaml: ` +
      `${ajv.errorsText(validate.errors)}; answer: ${JSON.stringify(answer).slice(0, 400)}`);
  }
}

// Throws when a request of a known method comes by an HTTP method that its
// description does not name, or without the intent header it needs.
// |headers| has the names in lower case.
export function checkVia(fields, httpMethod, headers) {
  const api = fields.get('api');
  const method = fields.get('method');
  const entry = methods[api] && Object.hasOwn(methods[api], method) ? methods[api][method] : null;
  if (!entry) throw new Error(`a request of an unknown method: ${api} ${method}`);
  if (!entry.via.includes(httpMethod)) throw new Error(`${api} ${method} sent by ${httpMethod}, not by ${entry.via.join(' or ')}`);
  if (entry.intent && headers['x-qumo-intent'] !== 'change') throw new Error(`${api} ${method} sent without X-Qumo-Intent: change`);
}

// A request value as the host types it: JSON when it is one JSON text,
// else the text itself.
function typedValue(text) {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Throws when the parameters |fields| (URLSearchParams) of a request of a
// known method do not have the types its description gives.
export function checkRequest(fields) {
  const api = fields.get('api');
  const method = fields.get('method');
  const entry = methods[api] && Object.hasOwn(methods[api], method) ? methods[api][method] : null;
  if (!entry) throw new Error(`a request of an unknown method: ${api} ${method}`);
  const validate = ajv.getSchema(ID + entry.parameters);
  const params = {};
  for (const [name, text] of fields) {
    if (!['api', 'version', 'method'].includes(name)) params[name] = typedValue(text);
  }
  if (!validate(params)) {
    throw new Error(`the parameters of ${api} ${method} do not fit docs/openapi.yaml: ` +
      `${ajv.errorsText(validate.errors)}; parameters: ${JSON.stringify(params)}`);
  }
}

// Throws when the document gives no answer of HTTP |status| with content
// type |type| to a request by |via| (GET or POST) of the endpoint.
export function checkHttpAnswer(via, status, type) {
  const operation = document.paths['/webapi/entry.cgi'][via.toLowerCase()];
  const response = operation && operation.responses[String(status)];
  assert.ok(response, `docs/openapi.yaml gives no ${status} answer to ${via}`);
  const resolved = response.$ref
    ? document.components.responses[response.$ref.replace('#/components/responses/', '')]
    : response;
  assert.ok(resolved && resolved.content && Object.hasOwn(resolved.content, type),
    `docs/openapi.yaml gives the ${status} answer to ${via} no content of type ${type}`);
}

