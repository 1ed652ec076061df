// ESLint of the console's scripts and of these tests.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  { rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true }] } },
  {
    files: ['web/**/*.js'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
  },
  {
    files: ['tests/e2e/**/*.mjs', 'tests/e2e/**/*.js'],
    ignores: ['tests/e2e/node_modules/**'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  { ignores: ['tests/e2e/node_modules/**'] },
];
