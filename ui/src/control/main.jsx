import { render } from 'preact';
import { hello } from '../shared/index.js';
import './control.css';
render(<div class="control">{hello()}</div>, document.getElementById('root'));
